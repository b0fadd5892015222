/*
 * Provides identity facts with fallbacks in place of exceptions. The device ID tries the common
 * library, then a hash of /etc/machine-id, then "unknown"; the name and the version fall back to
 * fixed texts.
 */
#include "monitor_identity.h"

#include "crypto.h"
#include "identity.h"
#include "paths.h"

namespace wexo::monitor_identity {

std::string get_device_id(const Env& env) {
  try {
    return wexo::get_device_id(env);
  } catch (...) {
  }
  try {
    if (auto id = env.read_system_file("/etc/machine-id")) return sha256_hex(trim(*id)).substr(0, 32);
  } catch (...) {
  }
  return "unknown";
}

std::string get_device_name(const Env& env) {
  auto name = env.hostname();
  return name ? *name : "wexo";
}

std::string get_current_version(const std::string& install_dir) {
  auto text = read_file(join_path(install_dir, ".version"));
  return text ? trim(*text) : "unknown";
}

}  // namespace wexo::monitor_identity
