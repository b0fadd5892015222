#pragma once

#include <string>

#include "env.h"

namespace wexo {

// The raw identity text: the CPU serial and the machine ID joined by '|',
// or, when both give nothing, the eth0 and wlan0 hardware addresses; empty
// when nothing is readable.
std::string raw_identity(const Env& env);

// 32 lower-case hex characters: the first half of SHA-256 of the raw identity
// text ("wexo-unknown" when it is empty). Never fails.
std::string get_device_id(const Env& env);

// The host name; "Wexo-Pi" when it cannot be obtained.
std::string get_device_name(const Env& env);

std::string trim(const std::string& text);

}  // namespace wexo
