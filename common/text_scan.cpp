/*
 * Reads the text that command-line tools print: it splits lines, tests substrings, lower-cases
 * ASCII, parses decimal and whole numbers strictly, measures character runs and finds dotted IPv4
 * addresses. The number parsers check the whole stripped text against their grammar by hand first,
 * and only then hand a copy to strtod or strtoll, so those calls never see trailing junk.
 * ipv4_after is built from run_of over DIGITS.
 */
#include "text_scan.h"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace wexo {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Trims both ends using the same six ASCII blanks that is_space accepts, so an all-blank text
// becomes empty.
std::string_view strip(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // The loop stops once start reaches the size, so a final line feed adds no empty last line:
  // "a\nb\n" gives "a", "b", while "a\n\nb" keeps its empty middle line.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }
// substr clamps to the text's length, so a prefix longer than the text compares unequal instead of
// throwing.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::string to_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<double> parse_decimal(std::string_view text) {
  text = strip(text);
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0, dots = 0;
  // Counts digits and dots in one pass. ".5" and "5." both pass with one digit and one dot, while
  // "." and "1.2.3" are refused by the next check.
  for (; i < text.size() && (is_digit(text[i]) || text[i] == '.'); ++i) (text[i] == '.' ? dots : digits)++;
  if (digits == 0 || dots > 1) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exp_digits = 0;
    for (; i < text.size() && is_digit(text[i]); ++i) ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  // Any byte left after the number and its exponent rejects the whole text, for example "1.5x" or
  // "0x10".
  if (i != text.size()) return std::nullopt;
  // strtod needs a terminated string and the view need not be one, hence the copy.
  std::string copy(text);
  errno = 0;
  double value = std::strtod(copy.c_str(), nullptr);
  // An overflowing text such as "1e999" comes back from strtod as infinity and is refused here.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<long long> parse_whole(std::string_view text) {
  text = strip(text);
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  // An empty text or a lone sign has no digits and is refused.
  if (i == text.size()) return std::nullopt;
  for (size_t j = i; j < text.size(); ++j)
    if (!is_digit(text[j])) return std::nullopt;
  std::string copy(text);
  errno = 0;
  long long value = std::strtoll(copy.c_str(), nullptr, 10);
  // strtoll clamps out-of-range values and sets ERANGE, and errno was cleared just before. So
  // "9223372036854775808" gives nullopt rather than the clamped maximum.
  if (errno == ERANGE) return std::nullopt;
  return value;
}

std::string_view run_of(std::string_view text, size_t pos, std::string_view allowed) {
  if (pos >= text.size()) return {};
  size_t end = text.find_first_not_of(allowed, pos);
  if (end == std::string_view::npos) end = text.size();
  return text.substr(pos, end - pos);
}

size_t skip_space(std::string_view text, size_t pos) {
  while (pos < text.size() && is_space(text[pos])) ++pos;
  return pos;
}

std::optional<std::string> ipv4_after(std::string_view text, std::string_view marker) {
  // Every occurrence of marker is tried in turn, and overlapping ones count too, since the search
  // resumes one byte after the previous hit.
  for (size_t at = text.find(marker); at != std::string_view::npos; at = text.find(marker, at + 1)) {
    size_t pos = at + marker.size();
    size_t start = pos;
    bool ok = true;
    for (int group = 0; group < 4 && ok; ++group) {
      if (group > 0) {
        if (pos < text.size() && text[pos] == '.')
          ++pos;
        else
          ok = false;
      }
      size_t len = run_of(text, pos, DIGITS).size();
      if (len == 0) ok = false;
      pos += len;
    }
    if (ok) return std::string(text.substr(start, pos - start));
  }
  return std::nullopt;
}

double round_to(double x, int decimals) {
  // printf-style formatting rounds the exact binary value correctly, which is
  // the rounding the stored figures are defined by.
  return std::strtod(fmt::format("{:.{}f}", x, decimals).c_str(), nullptr);
}

}  // namespace wexo
