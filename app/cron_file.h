#pragma once

#include <string>

#include "command_runner.h"
#include "env.h"

namespace wexo {

inline constexpr const char* CRON_FILE = "/etc/cron.d/wexo";

// "*/<interval> * * * * root <dir>/monitor >> <dir>/cron.log 2>&1\n".
std::string cron_line(long interval, const std::string& dir);

// At every start: when /etc/cron.d/wexo (under env's root) is missing, writes
// the line for interval 5 and install_dir, sets mode 0644 and restarts cron
// (argument vector, outcome ignored). An existing file is left alone, so the
// interval saved on the settings page survives restarts. Every failure is
// ignored. Returns whether the file was written.
bool _ensure_cron(Env& env, CommandRunner& runner, const std::string& install_dir);

// Rewrites the cron file for interval (text with optional surrounding blanks,
// raised to at least 1) and program_dir. The mode is kept and cron is not
// restarted: it notices the change itself. On failure (not a whole number, a
// file that cannot be written) logs "Could not update cron: <error>", leaves
// the file as it was and returns that error text; returns empty on success.
std::string _update_cron(Env& env, const std::string& interval, const std::string& program_dir);
std::string _update_cron(Env& env, long interval, const std::string& program_dir);

}  // namespace wexo
