#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "env.h"

namespace wexo::testing {

// An Env with a clock the test controls: sleeping advances the clock at once
// and is recorded, so a test of a 40-poll wait runs in microseconds.
class FakeEnv : public Env {
 public:
  explicit FakeEnv(std::string root = "", double start = 1'700'000'000) : root_(std::move(root)), now_(start) {}

  int64_t now() const override { return static_cast<int64_t>(now_); }
  double now_precise() const override { return now_; }
  void sleep(double seconds) override {
    sleeps.push_back(seconds);
    now_ += seconds;
  }
  std::optional<std::string> hostname() const override { return host; }
  std::string root() const override { return root_; }

  void advance(double seconds) { now_ += seconds; }
  void set_root(std::string root) { root_ = std::move(root); }

  std::vector<double> sleeps;
  std::optional<std::string> host = std::string("probe-test");

 private:
  std::string root_;
  double now_;
};

}  // namespace wexo::testing
