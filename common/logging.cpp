/*
 * Configures the two named spdlog loggers and gives messages a uniform text for values. Each setup
 * function takes setup_mutex and calls install, which drops and re-registers both loggers over one
 * shared list of sinks, so a later setup replaces an earlier one. main_log and updater_log fetch a
 * logger, and install a stderr-only setup on first use when none is registered. The fmt_value
 * overloads and log_with_trace format numbers, flags, absent values and exceptions the same way in
 * every message.
 */
#include "logging.h"

#include <cxxabi.h>
#include <fmt/format.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cmath>
#include <mutex>
#include <typeinfo>
#include <vector>

namespace wexo {
namespace {

// Debian's spdlog is built without custom level names, so the level word is
// written by a flag of our own.
class LevelWordFlag : public spdlog::custom_flag_formatter {
 public:
  // Maps spdlog levels to the words written for the '*' flag. warn becomes "WARNING", err becomes
  // "ERROR", and any other level becomes "NOTSET".
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view word;
    switch (msg.level) {
      case spdlog::level::trace: word = "TRACE"; break;
      case spdlog::level::debug: word = "DEBUG"; break;
      case spdlog::level::info: word = "INFO"; break;
      case spdlog::level::warn: word = "WARNING"; break;
      case spdlog::level::err: word = "ERROR"; break;
      case spdlog::level::critical: word = "CRITICAL"; break;
      default: word = "NOTSET"; break;
    }
    dest.append(word.data(), word.data() + word.size());
  }
  // spdlog clones custom flags for each formatter. This flag keeps no state, so a fresh instance
  // is enough.
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelWordFlag>(); }
};

std::unique_ptr<spdlog::formatter> line_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  // %e is the milliseconds, %* the level word from LevelWordFlag, and %v the message.
  formatter->add_flag<LevelWordFlag>('*').set_pattern("%Y-%m-%d %H:%M:%S,%e %* %v");
  return formatter;
}

std::unique_ptr<spdlog::formatter> colon_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  // %n is the logger name, which gives the "INFO:wexo.updater:..." form.
  formatter->add_flag<LevelWordFlag>('*').set_pattern("%*:%n:%v");
  return formatter;
}

std::mutex setup_mutex;

void install(std::vector<spdlog::sink_ptr> sinks, bool colon_form = false) {
  // Each sink gets its own formatter instance, because set_formatter takes ownership of the one it
  // is given.
  for (auto& sink : sinks) sink->set_formatter(colon_form ? colon_formatter() : line_formatter());
  for (const char* name : {"wexo", "wexo.updater"}) {
    // register_logger throws for a name that is already registered, so the old logger is dropped
    // first.
    spdlog::drop(name);
    auto logger = std::make_shared<spdlog::logger>(name, sinks.begin(), sinks.end());
    logger->set_level(spdlog::level::info);
    // With flushing at the info threshold, every line that passes the threshold is written out at
    // once.
    logger->flush_on(spdlog::level::info);
    spdlog::register_logger(logger);
  }
}

// Holding setup_mutex across both the lookup and the install keeps two first callers from both
// installing.
spdlog::logger& get(const char* name) {
  std::lock_guard<std::mutex> lock(setup_mutex);
  auto logger = spdlog::get(name);
  if (!logger) {
    // install registers both loggers, so asking for one of them also sets up the other.
    install({std::make_shared<spdlog::sinks::stderr_sink_mt>()});
    logger = spdlog::get(name);
  }
  return *logger;
}

std::string demangle(const char* name) {
  int status = 0;
  // __cxa_demangle returns malloc'd memory, hence std::free. When it fails, the raw type name is
  // kept.
  char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = status == 0 && readable ? readable : name;
  std::free(readable);
  return out;
}

}  // namespace

void setup_logging(const std::string& log_file) {
  std::lock_guard<std::mutex> lock(setup_mutex);
  install({std::make_shared<spdlog::sinks::basic_file_sink_mt>(log_file, false),
           std::make_shared<spdlog::sinks::stderr_sink_mt>()});
}

void setup_stderr_logging() {
  std::lock_guard<std::mutex> lock(setup_mutex);
  install({std::make_shared<spdlog::sinks::stderr_sink_mt>()});
}

void setup_command_line_logging() {
  std::lock_guard<std::mutex> lock(setup_mutex);
  install({std::make_shared<spdlog::sinks::stderr_sink_mt>()}, true);
}

spdlog::logger& main_log() { return get("wexo"); }
spdlog::logger& updater_log() { return get("wexo.updater"); }

std::string fmt_value(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  std::string text = fmt::format("{}", value);
  // fmt's shortest form prints 100.0 as "100"; the suffix turns it into "100.0". Text such as
  // "0.5" or "1e+20" is left as it is.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string fmt_value(bool value) { return value ? "True" : "False"; }
std::string fmt_value(const std::optional<double>& value) { return value ? fmt_value(*value) : ABSENT_WORD; }
std::string fmt_value(const std::optional<bool>& value) { return value ? fmt_value(*value) : ABSENT_WORD; }
std::string fmt_value(const std::optional<std::string>& value) { return value ? *value : ABSENT_WORD; }

void log_with_trace(spdlog::logger& log, const std::string& message, const std::exception& failure,
                    const std::string& where) {
  log.error("{}", message);
  // The dynamic type of the exception is demangled, giving a name such as "std::runtime_error".
  log.error("  Trace: in {}: {}: {}", where, demangle(typeid(failure).name()), failure.what());
}

}  // namespace wexo
