#pragma once

#include <string>
#include <string_view>

namespace wexo {

// True when text is well-formed UTF-8 (no overlong forms, no surrogates).
bool is_valid_utf8(const std::string& text);

// text with every ill-formed UTF-8 sequence replaced by U+FFFD, so that it can
// be stored and served as JSON text.
std::string utf8_or_replacement(std::string_view text);

}  // namespace wexo
