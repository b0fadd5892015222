/*
 * Holds the process-wide InstallSettings behind settings_mutex. The first settings() call builds
 * them from the build values and applies any environment overrides. override_settings replaces
 * them for all later calls.
 */
#include "settings.h"

#include <cstdlib>
#include <mutex>
#include <optional>

#include "install_settings.h"

namespace wexo {
namespace {

std::mutex settings_mutex;
std::optional<InstallSettings> current;

void from_env(const char* name, std::string& field) {
  if (const char* v = std::getenv(name)) field = v;
}

}  // namespace

InstallSettings built_in_settings() {
  // Aggregate initialization follows the member order of InstallSettings, so these values must
  // stay in that order.
  return InstallSettings{WEXO_UPDATE_SERVER_URL, WEXO_ARCHIVE_PASSWORD, WEXO_TRANSFER_PASSPHRASE,
                         WEXO_TRANSFER_SALT,     WEXO_SUPPORT_EMAIL,    WEXO_DOCS_URL,
                         WEXO_FAQ_URL,           WEXO_DEFAULT_PASSWORD, WEXO_BUILD_VERSION};
}

const InstallSettings& settings() {
  std::lock_guard<std::mutex> lock(settings_mutex);
  if (!current) {
    InstallSettings s = built_in_settings();
    // Only these seven fields can be overridden from the environment; default_password and
    // build_version cannot. A variable that is set but empty replaces the value with an empty
    // string.
    from_env("WEXO_UPDATE_SERVER_URL", s.update_server_url);
    from_env("WEXO_ARCHIVE_PASSWORD", s.archive_password);
    from_env("WEXO_TRANSFER_PASSPHRASE", s.transfer_passphrase);
    from_env("WEXO_TRANSFER_SALT", s.transfer_salt);
    from_env("WEXO_SUPPORT_EMAIL", s.support_email);
    from_env("WEXO_DOCS_URL", s.docs_url);
    from_env("WEXO_FAQ_URL", s.faq_url);
    current = s;
  }
  // A later override_settings assigns into this same object, so a reference held by a caller then
  // sees the new values.
  return *current;
}

void override_settings(const InstallSettings& replacement) {
  std::lock_guard<std::mutex> lock(settings_mutex);
  current = replacement;
}

}  // namespace wexo
