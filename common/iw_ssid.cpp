/*
 * Turns iw's escaped SSID text back into bytes and then into valid UTF-8 text.
 */
#include "iw_ssid.h"

#include "utf8.h"

namespace wexo {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string decode_iw_ssid(const std::string& printed) {
  std::string bytes;
  bytes.reserve(printed.size());
  for (size_t i = 0; i < printed.size(); ++i) {
    // An escape needs a backslash, 'x' and two hex digits, all inside the string. Anything short
    // of that, such as a trailing "\x4", is copied unchanged.
    if (printed[i] == '\\' && i + 3 < printed.size() && printed[i + 1] == 'x' && hex_value(printed[i + 2]) >= 0 &&
        hex_value(printed[i + 3]) >= 0) {
      bytes += static_cast<char>(hex_value(printed[i + 2]) * 16 + hex_value(printed[i + 3]));
      i += 3;
    } else {
      bytes += printed[i];
    }
  }
  return utf8_or_replacement(bytes);
}

}  // namespace wexo
