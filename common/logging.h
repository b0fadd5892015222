#pragma once

#include <spdlog/spdlog.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace wexo {

// Lines look like "2025-03-01 14:05:09,123 INFO message": local date and time
// with milliseconds, the level name (INFO, WARNING, ERROR), the message. The
// threshold is INFO and every line is flushed at once.

// Sets up the loggers "wexo" and "wexo.updater" writing to log_file
// (appended, created when missing) and to standard error.
void setup_logging(const std::string& log_file);

// The same loggers, on standard error only (the console service and the
// updater command).
void setup_stderr_logging();

// The same loggers on standard error, each line the level name, the logger
// name and the message joined by colons ("INFO:wexo.updater:...") — the
// updater command's form.
void setup_command_line_logging();

// The program's logger ("wexo") and the update client's ("wexo.updater").
// Before any setup they write to standard error in the same format.
spdlog::logger& main_log();
spdlog::logger& updater_log();

// The word that stands for an absent value in every message.
inline constexpr const char* ABSENT_WORD = "None";

// Values inside messages: a fractional number in its shortest round-trip form
// with at least one digit after the point ("100.0"), a flag as True or False,
// an absent value as ABSENT_WORD.
std::string fmt_value(double value);
std::string fmt_value(bool value);
std::string fmt_value(const std::optional<double>& value);
std::string fmt_value(const std::optional<bool>& value);
std::string fmt_value(const std::optional<std::string>& value);

// Logs message at ERROR, followed by a line that says where the failure arose
// (where: the operation that was running) and what it was.
void log_with_trace(spdlog::logger& log, const std::string& message, const std::exception& failure,
                    const std::string& where);

}  // namespace wexo
