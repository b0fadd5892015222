#pragma once

#include <string>

namespace wexo {

// iw prints SSID bytes outside printable ASCII, and backslashes, as \xNN.
// Decodes those escapes back to bytes and reads the bytes as UTF-8, with any
// ill-formed sequence replaced by U+FFFD, so "Caf\xc3\xa9" becomes "Café".
std::string decode_iw_ssid(const std::string& printed);

}  // namespace wexo
