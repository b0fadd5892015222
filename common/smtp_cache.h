#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace wexo {

// The support mail settings, ".smtp_cache" in the install directory: a JSON
// object readable and writable by its owner only, since it holds the SMTP
// password.
inline constexpr const char* SMTP_CACHE_FILE = ".smtp_cache";

// Copies each of smtp_host, smtp_port, smtp_user, smtp_password and
// smtp_from present at the top level of manifest into the cache, replacing
// it (mode 0600). When none is present the file is left alone. A failure to
// write is ignored: the mail settings are a convenience of the support page.
void cache_smtp_from_manifest(const nlohmann::json& manifest, const std::string& install_dir);

}  // namespace wexo
