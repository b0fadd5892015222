#pragma once

#include <optional>
#include <string>

#include "app_context.h"

namespace wexo {

// Whether the flag file .provisioned exists (written when setup completes).
bool provisioned_flag_exists(const AppContext& ctx);

// The device counts as provisioned when the flag file exists, or when the
// stored ssid_24 is neither empty nor the default "MyNetwork".
bool is_provisioned(const AppContext& ctx);

// The trimmed text of .setup_mode; nullopt when it cannot be read.
std::optional<std::string> get_setup_mode(const AppContext& ctx);

// The setup gate's open paths: served while the device is not provisioned.
bool gate_open_path(const std::string& path);

}  // namespace wexo
