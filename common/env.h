#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace wexo {

// The operating system as the programs see it, apart from child processes
// (see CommandRunner): the clock, sleeping, the host name, and the files under
// /proc, /sys and /etc. Abstract so that tests can run on a fixture tree with
// a clock they control; RealEnv is the real implementation.
class Env {
 public:
  virtual ~Env() = default;

  // Current time in whole Unix seconds.
  virtual int64_t now() const = 0;
  // Current time in Unix seconds with fractions, for durations.
  virtual double now_precise() const = 0;
  virtual void sleep(double seconds) = 0;
  // The host name, or nullopt when the system cannot tell it.
  virtual std::optional<std::string> hostname() const = 0;

  // Where the system's own files live: "" on a real system, a fixture
  // directory in tests. system_path("/etc/hosts") is the path to open.
  virtual std::string root() const = 0;
  std::string system_path(const std::string& absolute) const { return root() + absolute; }

  // Reads a whole system file (an absolute path such as "/proc/cpuinfo"
  // resolved under root()); nullopt when it cannot be opened or read.
  std::optional<std::string> read_system_file(const std::string& absolute) const;
};

class RealEnv : public Env {
 public:
  // root: prefix of /proc, /sys and /etc; "" for the real system.
  explicit RealEnv(std::string root = "") : root_(std::move(root)) {}

  int64_t now() const override;
  double now_precise() const override;
  void sleep(double seconds) override;
  std::optional<std::string> hostname() const override;
  std::string root() const override { return root_; }

 private:
  std::string root_;
};

// The environment of the running program: RealEnv("") unless the variable
// WEXO_SYSTEM_ROOT names a fixture tree (used by tests that start the real
// programs).
Env& default_env();

// Reads a whole file; nullopt when it cannot be opened or read.
std::optional<std::string> read_file(const std::string& path);

}  // namespace wexo
