#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "command_runner.h"
#include "temp_dir.h"

namespace wexo::testing {

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void spit(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline unsigned mode_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Runs a fixed shell line of the test (paths of its own temporary
// directories only) and fails the test when it does not succeed.
inline void sh(const std::string& line) {
  PosixCommandRunner runner;
  CommandResult r = runner.run(Command::shell(line), 120);
  ASSERT_EQ(r.status, 0) << line << "\n" << r.out << r.err;
}

// Single-quoted for /bin/sh.
inline std::string q(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Builds an archive with the real zip tool from files written into a fresh
// source tree: members in the given order, encrypted when password is set
// (traditional PKWARE), folders recursed (so they get folder entries).
inline void make_zip(const std::string& zip_path, const std::vector<std::pair<std::string, std::string>>& files,
                     const std::vector<std::string>& members, const std::string& password = "",
                     const std::string& extra_flags = "") {
  TempDir src;
  for (const auto& [name, content] : files) src.write(name, content);
  std::string line = "cd " + q(src.path()) + " && zip -q -X -r " + extra_flags + " ";
  if (!password.empty()) line += "-P " + q(password) + " ";
  line += q(zip_path);
  for (const auto& m : members) line += " " + q(m);
  sh(line);
}

// Builds an archive with Python's zipfile, for member names that the zip
// tool would not store (traversal, absolute rests, duplicates, control
// characters): each pair is a member name and its content.
inline void make_raw_zip(const std::string& zip_path, const std::vector<std::pair<std::string, std::string>>& members) {
  TempDir src;
  std::string script =
      "import sys, zipfile, json\nmembers = json.load(open(sys.argv[2]))\n"
      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "    for name, content in members:\n"
      "        z.writestr(zipfile.ZipInfo(name), content)\n";
  spit(src.file("make.py"), script);
  std::string json = "[";
  for (size_t i = 0; i < members.size(); ++i) {
    if (i) json += ",";
    std::string name;
    for (unsigned char c : members[i].first) {
      char buf[8];
      if (c < 0x20 || c == '"' || c == '\\') {
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        name += buf;
      } else {
        name += static_cast<char>(c);
      }
    }
    json += "[\"" + name + "\", \"" + members[i].second + "\"]";
  }
  spit(src.file("members.json"), json + "]");
  sh("/usr/bin/python3 " + q(src.file("make.py")) + " " + q(zip_path) + " " + q(src.file("members.json")));
}

// Everything under root: each path with its kind, permissions and content
// (or link target). The install lock file is left out: it is created once
// and never holds anything.
inline std::map<std::string, std::string> snapshot(const std::string& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), root).string();
    if (rel == ".update.lock") continue;
    struct stat st;
    ::lstat(it->path().c_str(), &st);
    std::string entry = std::to_string(st.st_mode) + ":";
    if (S_ISLNK(st.st_mode))
      entry += fs::read_symlink(it->path()).string();
    else if (S_ISREG(st.st_mode))
      entry += slurp(it->path().string());
    out[rel] = entry;
  }
  return out;
}

}  // namespace wexo::testing
