/*
 * Reads and writes the installed version file and orders version texts as integer tuples. is_newer
 * compares those tuples with std::vector's lexicographic operator.
 */
#include "version.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "env.h"
#include "identity.h"
#include "paths.h"
#include "text_scan.h"

namespace wexo {
namespace {

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains from is not scanned
  // again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// A decimal integer with optional surrounding blanks and sign, as the
// release tooling writes them.
bool read_integer(const std::string& piece, int64_t& value) {
  std::string text = trim(piece);
  if (!text.empty() && text[0] == '+') text.erase(0, 1);
  if (text.empty()) return false;
  // from_chars accepts a leading minus but not a plus, hence the erase above. A text such as "1a"
  // stops early and fails the end check.
  auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
  return err == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string get_current_version(const std::string& install_dir) {
  auto text = read_file(join_path(install_dir, ".version"));
  return text ? trim(*text) : "0.0.0";
}

void set_current_version(const std::string& install_dir, const std::string& version) {
  write_file_atomic(join_path(install_dir, ".version"), version, 0644);
}

std::vector<int64_t> version_tuple(const std::string& version) {
  std::string text = to_lower(version);
  // "2.1-beta" becomes "2.1.0", giving 2, 1, 0, while "2.1-stable" becomes "2.1", giving 2, 1,
  // which compares smaller.
  text = replace_all(text, "-beta", ".0");
  text = replace_all(text, "-stable", "");
  std::vector<int64_t> out;
  size_t start = 0;
  // Pieces after the third are never read, so "1.2.3.x" gives 1, 2, 3 while "1.x" gives 0, 0, 0.
  while (out.size() < 3) {
    size_t dot = text.find('.', start);
    int64_t value = 0;
    if (!read_integer(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start), value))
      return {0, 0, 0};
    out.push_back(value);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return out;
}

bool is_newer(const std::string& remote_version, const std::string& current_version) {
  return version_tuple(remote_version) > version_tuple(current_version);
}

}  // namespace wexo
