#pragma once

#include <string>

namespace wexo {

// The installation's fixed settings. Production code reads them through
// settings(); the values come from the build (install_settings.h). Tests, and
// test harnesses that start the real programs, may replace a value: in-process
// with override_settings(), across processes with an environment variable of
// the setting's own name (for example WEXO_UPDATE_SERVER_URL).
struct InstallSettings {
  std::string update_server_url;
  std::string archive_password;
  std::string transfer_passphrase;
  std::string transfer_salt;
  std::string support_email;
  std::string docs_url;
  std::string faq_url;
  std::string default_password;
  std::string build_version;
};

const InstallSettings& settings();

// Replaces the settings for the rest of the process (tests only).
void override_settings(const InstallSettings& replacement);

// The settings as built, without any override.
InstallSettings built_in_settings();

}  // namespace wexo
