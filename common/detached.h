#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace wexo {

// The outcome of starting a program that nobody waits for: its process ID, or
// the reason it could not be started.
struct StartResult {
  pid_t pid = -1;
  std::string error;

  bool ok() const { return pid > 0; }
};

// Starts programs that run on their own, such as a test cycle started from
// the console. Abstract so tests can record what would have been started.
class DetachedStarter {
 public:
  virtual ~DetachedStarter() = default;
  // Starts argv (argv[0] a path to the program) with standard input, output
  // and error on /dev/null and returns at once. The caller never waits for
  // the child; the starter collects its exit status when it ends, so no
  // zombie process remains. Never throws.
  virtual StartResult start(const std::vector<std::string>& argv) = 0;
};

// The real starter, on posix_spawn. The child gets a session of its own, so a
// signal sent to the console's process group does not reach it, and inherits
// the console's environment (the store path among it). A detached thread
// waits for the child and so reaps it.
class PosixDetachedStarter : public DetachedStarter {
 public:
  StartResult start(const std::vector<std::string>& argv) override;
};

// The starter of the running program.
DetachedStarter& default_starter();

}  // namespace wexo
