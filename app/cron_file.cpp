/*
 * Builds the cron line that runs the monitor program and writes it to the cron file, once at start
 * when the file is missing and again whenever the settings page changes the interval.
 * parse_interval turns the submitted text into minutes and throws on anything except an optionally
 * signed run of digits, at most 12 characters in all. _update_cron raises the result to at least 1
 * and keeps the file's existing mode.
 */
#include "cron_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "logging.h"
#include "paths.h"

namespace wexo {

namespace {

long parse_interval(const std::string& text) {
  size_t b = text.find_first_not_of(" \t\r\n");
  size_t e = text.find_last_not_of(" \t\r\n");
  // Empty or all-blank text throws here, which also guarantees that digits[0] below exists.
  if (b == std::string::npos) throw std::invalid_argument("invalid interval: '" + text + "'");
  std::string digits = text.substr(b, e - b + 1);
  size_t i = (digits[0] == '-' || digits[0] == '+') ? 1 : 0;
  // A lone sign is rejected. For example " +15 " gives 15, and "-3" gives -3, which _update_cron
  // then raises to 1.
  if (i == digits.size() || digits.size() > 12 ||
      !std::all_of(digits.begin() + i, digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    throw std::invalid_argument("invalid interval: '" + text + "'");
  return std::stol(digits);
}

}  // namespace

std::string cron_line(long interval, const std::string& dir) {
  return "*/" + std::to_string(interval) + " * * * * root " + join_path(dir, "monitor") + " >> " +
         join_path(dir, "cron.log") + " 2>&1\n";
}

bool _ensure_cron(Env& env, CommandRunner& runner, const std::string& install_dir) {
  const std::string path = env.system_path(CRON_FILE);
  if (file_exists(path)) return false;
  try {
    write_file_atomic(path, cron_line(5, install_dir), 0644);
    ::chmod(path.c_str(), 0644);
  } catch (const std::exception&) {
    return false;
  }
  runner.run(Command{"systemctl", "restart", "cron"}, 60);
  return true;
}

std::string _update_cron(Env& env, const std::string& interval, const std::string& program_dir) {
  const std::string path = env.system_path(CRON_FILE);
  try {
    long minutes = std::max(1L, parse_interval(interval));
    struct stat st {};
    // An existing file keeps its permission bits; when stat fails, as for a missing file, the mode
    // is 0644.
    unsigned mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    write_file_atomic(path, cron_line(minutes, program_dir), mode);
    return "";
  } catch (const std::exception& e) {
    main_log().warn("Could not update cron: {}", e.what());
    return e.what();
  }
}

std::string _update_cron(Env& env, long interval, const std::string& program_dir) {
  return _update_cron(env, std::to_string(interval), program_dir);
}

}  // namespace wexo
