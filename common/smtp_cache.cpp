/*
 * Copies the mail fields of an update manifest into the owner-only cache file.
 */
#include "smtp_cache.h"

#include "paths.h"

namespace wexo {

void cache_smtp_from_manifest(const nlohmann::json& manifest, const std::string& install_dir) {
  if (!manifest.is_object()) return;
  nlohmann::json cache = nlohmann::json::object();
  for (const char* key : {"smtp_host", "smtp_port", "smtp_user", "smtp_password", "smtp_from"})
    if (manifest.contains(key)) cache[key] = manifest[key];
  if (cache.empty()) return;
  try {
    write_file_atomic(join_path(install_dir, SMTP_CACHE_FILE), cache.dump(), 0600);
  } catch (const std::exception&) {
  }
}

}  // namespace wexo
