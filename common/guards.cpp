#include "guards.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cctype>
#include <cwctype>
#include <string_view>

#include "text_scan.h"

namespace wexo {
namespace {

// Decodes one UTF-8 code point at text[i], advancing i; returns -1 on a
// malformed sequence.
long next_code_point(const std::string& text, size_t& i) {
  auto c = static_cast<unsigned char>(text[i]);
  int len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || i + len > text.size()) return -1;
  long cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < len; ++k) {
    auto cc = static_cast<unsigned char>(text[i + k]);
    if ((cc & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (cc & 0x3F);
  }
  i += len;
  return cp;
}

// A "word character": a letter or digit of any script, or '_'.
bool is_word(long cp) {
  if (cp < 0x80) return std::isalnum(static_cast<int>(cp)) || cp == '_';
  // Unicode classes from the C.UTF-8 locale, without changing the process's
  // own locale.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return utf8 && iswalnum_l(static_cast<wint_t>(cp), utf8) != 0;
}

// Not empty, at most max_chars characters, each a word character or one of
// the ASCII characters in punctuation.
bool word_text(const std::string& value, std::string_view punctuation, size_t max_chars) {
  if (value.empty()) return false;
  size_t i = 0, count = 0;
  while (i < value.size()) {
    long cp = next_code_point(value, i);
    if (cp < 0) return false;
    ++count;
    if (!is_word(cp) && !(cp < 0x80 && punctuation.find(static_cast<char>(cp)) != std::string_view::npos)) return false;
  }
  return count <= max_chars;
}

}  // namespace

bool _is_safe_host(const std::string& value) { return word_text(value, ".-:[]", 253); }

bool _is_safe_ntp_server(const std::string& value) { return word_text(value, ".-", 253); }

bool _is_safe_url(const std::string& value) {
  if (value.empty()) return false;
  if (value.find_first_of(";&|`$<>()\\'\"!") != std::string::npos) return false;
  size_t colon = value.find(':');
  if (colon == std::string::npos) return false;
  std::string scheme = to_lower(value.substr(0, colon));
  if (scheme != "http" && scheme != "https") return false;
  std::string rest = value.substr(colon + 1);
  if (rest.rfind("//", 0) != 0) return false;
  size_t end = rest.find_first_of("/?#", 2);
  std::string netloc = rest.substr(2, end == std::string::npos ? std::string::npos : end - 2);
  if (netloc.empty()) return false;
  // A bracketed IPv6 host must be closed, or the URL does not parse.
  size_t open = netloc.find('[');
  if (open != std::string::npos && netloc.find(']', open) == std::string::npos) return false;
  if (open == std::string::npos && netloc.find(']') != std::string::npos) return false;
  return true;
}

bool _is_safe_iface(const std::string& value) {
  if (value.empty() || value.size() > 15) return false;
  return std::all_of(value.begin(), value.end(),
                     [](unsigned char c) { return (c < 0x80 && std::isalnum(c)) || c == '-' || c == '_' || c == '.'; });
}

bool _is_ubuntu(const Env& env) {
  auto text = env.read_system_file("/etc/os-release");
  if (!text) return false;
  std::string lower = to_lower(*text);
  return lower.find("ubuntu") != std::string::npos || lower.find("debian") != std::string::npos;
}

}  // namespace wexo
