/*
 * Decides whether the device still needs its first setup, from a flag file or the stored 2.4 GHz
 * network name, reads the setup mode file, and lists the paths the setup gate serves before
 * provisioning.
 */
#include "provisioning.h"

#include "identity.h"
#include "paths.h"

namespace wexo {

bool provisioned_flag_exists(const AppContext& ctx) { return file_exists(ctx.install_file(".provisioned")); }

bool is_provisioned(const AppContext& ctx) {
  if (provisioned_flag_exists(ctx)) return true;
  auto cfg = ctx.store.get_config();
  const std::string& ssid = cfg["ssid_24"];
  return !ssid.empty() && ssid != "MyNetwork";
}

std::optional<std::string> get_setup_mode(const AppContext& ctx) {
  auto text = read_file(ctx.install_file(".setup_mode"));
  if (!text) return std::nullopt;
  // A readable but empty or blank file gives "", not nullopt.
  return trim(*text);
}

bool gate_open_path(const std::string& path) {
  static const char* open[] = {
      "/login", "/logout", "/setup", "/setup/complete", "/api/scan-networks", "/eula", "/oss", "/setup/config-import"};
  for (const char* p : open)
    if (path == p) return true;
  // Only exact matches or the "/static/" prefix pass: "/static/app.css" is open, "/static" and
  // "/setup/extra" are not.
  return path.rfind("/static/", 0) == 0;
}

}  // namespace wexo
