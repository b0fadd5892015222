/*
 * Rewrites the text of /etc/hosts and timesyncd.conf for a new host name or NTP server, and writes
 * system files under the Env's root by replacing them whole. The hosts rewrite works on the whole
 * text with a regex, the timesyncd rewrite line by line; both keep every other line as it was.
 */
#include "etc_files.h"

#include <sys/stat.h>

#include <regex>
#include <sstream>
#include <vector>

#include "paths.h"

namespace wexo {
namespace {

std::string rstrip(const std::string& text) {
  size_t end = text.find_last_not_of(" \t\r\n\v\f");
  return end == std::string::npos ? "" : text.substr(0, end + 1);
}

// Splits at line feeds; the pieces joined with '\n' give the text back.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

std::string rewrite_hosts(const std::string& text, const std::string& hostname) {
  static const std::regex entry("127\\.0\\.1\\.1[ \\t]+[^ \\t\\r\\n\\v\\f]+");
  if (std::regex_search(text, entry)) return std::regex_replace(text, entry, "127.0.1.1\t" + hostname);
  return rstrip(text) + "\n127.0.1.1\t" + hostname + "\n";
}

std::string rewrite_timesyncd(const std::string& text, const std::string& server) {
  std::vector<std::string> lines = split_lines(text);
  bool replaced = false, has_section = false;
  for (auto& line : lines) {
    // The prefix must start in the first column, so an indented "  NTP=" is not replaced;
    // rebuilding from the split lines keeps a trailing newline.
    if (line.rfind("NTP=", 0) == 0 || line.rfind("#NTP=", 0) == 0) {
      line = "NTP=" + server;
      replaced = true;
    }
    std::string t = rstrip(line);
    // Leading blanks and trailing white space are ignored when looking for the [Time] header.
    if (t.find_first_not_of(" \t") != std::string::npos && t.substr(t.find_first_not_of(" \t")) == "[Time]")
      has_section = true;
  }
  if (replaced) return join_lines(lines);
  std::string base = rstrip(text);
  // For example, empty text with server x gives "[Time]\nNTP=x\n", and "a\n" gives
  // "a\n[Time]\nNTP=x\n".
  if (!has_section) base += base.empty() ? "[Time]" : "\n[Time]";
  return base + "\nNTP=" + server + "\n";
}

std::optional<std::string> write_system_file(const Env& env, const std::string& absolute, const std::string& content) {
  std::string path = env.system_path(absolute);
  unsigned mode = 0644;
  struct stat st;
  // stat fails for a missing file, which leaves 0644; masking with 07777 drops the file-type bits
  // from st_mode.
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  try {
    write_file_atomic(path, content, mode);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

}  // namespace wexo
