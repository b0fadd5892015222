#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "utf8.h"

namespace wexo {

// A command is either an argument vector, run directly without a shell, or a
// fixed command line run by /bin/sh -c. Values that come from the
// configuration, a request or the system only ever travel in argument vectors.
struct Command {
  std::vector<std::string> argv;  // argument-vector form when not empty
  std::string shell_line;         // shell form otherwise

  Command() = default;
  Command(std::initializer_list<std::string> args) : argv(args) {}
  explicit Command(std::vector<std::string> args) : argv(std::move(args)) {}
  static Command shell(std::string line) {
    Command c;
    c.shell_line = std::move(line);
    return c;
  }

  bool is_shell() const { return argv.empty(); }
  // The command as one line of text, for logs and test expectations: the shell
  // line itself, or the arguments joined by single blanks.
  std::string text() const;
};

// Exit status, standard output, standard error. The status is -1 when the
// command did not run to its end (time-out, could not start, output that is
// not UTF-8).
struct CommandResult {
  int status = -1;
  std::string out;
  std::string err;

  bool ok() const { return status == 0; }
};

// The one way the programs run operating-system tools. Abstract so it can be
// replaced in tests by a scripted fake that records every command.
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Runs cmd and waits for it, at most timeout seconds. Never throws: every
  // failure becomes a result (see CommandResult).
  virtual CommandResult run(const Command& cmd, double timeout = 60) = 0;
};

// The real runner, on posix_spawn. Each child runs in a process group of its
// own, so that a time-out kills everything the command started; its PATH is
// the fixed CHILD_PATH and its standard input is /dev/null.
class PosixCommandRunner : public CommandRunner {
 public:
  CommandResult run(const Command& cmd, double timeout = 60) override;
};

inline constexpr const char* CHILD_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// The runner of the running program.
CommandRunner& default_runner();

}  // namespace wexo
