#pragma once

#include <string>

#include "env.h"

namespace wexo::monitor_identity {

// The device ID of the common library; should it fail, the first 32 hex
// characters of SHA-256 of the trimmed /etc/machine-id, else "unknown".
std::string get_device_id(const Env& env);

// The host name; "wexo" when it cannot be obtained.
std::string get_device_name(const Env& env);

// The trimmed content of .version in the install directory; "unknown" when
// it is missing or unreadable.
std::string get_current_version(const std::string& install_dir);

}  // namespace wexo::monitor_identity
