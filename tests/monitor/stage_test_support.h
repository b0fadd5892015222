/*
 * Test helpers for the monitor stages. LogCapture hooks an extra sink into main_log() for as long
 * as it lives and keeps the formatted lines behind a mutex. monitor_data loads fixture text from
 * the monitor test data folder.
 */
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "env.h"
#include "logging.h"

namespace wexo::testing {

// Collects the lines the program logs through main_log() while it lives, as
// "LEVEL message" (INFO, WARNING, ERROR, DEBUG), so tests can check the exact
// texts and their order.
class LogCapture {
 public:
  // The sink is added to main_log()'s own list, so the logger's other sinks keep receiving every
  // message too.
  LogCapture() : sink_(std::make_shared<Sink>()) { main_log().sinks().push_back(sink_); }
  ~LogCapture() {
    auto& sinks = main_log().sinks();
    // Removal matches by pointer, so only this capture's sink leaves the list; copying is deleted
    // so that no second object removes it again.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    // Returns a copy taken under lines_mutex, so a test can read while other threads are still
    // logging.
    std::lock_guard<std::mutex> lock(sink_->lines_mutex);
    return sink_->lines;
  }
  bool has(const std::string& line) const {
    auto all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
  }
  // Lines that start with prefix.
  std::vector<std::string> starting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& l : lines())
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }

 private:
  // base_sink already serialises sink_it_ with its own mutex; lines_mutex also guards lines
  // against readers calling lines().
  class Sink : public spdlog::sinks::base_sink<std::mutex> {
   public:
    std::mutex lines_mutex;
    std::vector<std::string> lines;

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      std::string level;
      switch (msg.level) {
        case spdlog::level::debug: level = "DEBUG"; break;
        case spdlog::level::info: level = "INFO"; break;
        case spdlog::level::warn: level = "WARNING"; break;
        case spdlog::level::err: level = "ERROR"; break;
        // Any other level, for example trace or critical, is recorded as OTHER.
        default: level = "OTHER"; break;
      }
      std::lock_guard<std::mutex> lock(lines_mutex);
      lines.push_back(level + " " + std::string(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}
  };
  std::shared_ptr<Sink> sink_;
};

// A file of tests/data/monitor/.
inline std::string monitor_data(const std::string& name) {
  auto text = read_file(std::string(WEXO_TEST_DATA) + "/monitor/" + name);
  // A missing fixture fails the test loudly instead of feeding an empty text to the parser.
  if (!text) throw std::runtime_error("missing test data " + name);
  return *text;
}

}  // namespace wexo::testing
