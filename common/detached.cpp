/*
 * Starts a program with its standard streams on /dev/null and a new session through posix_spawn,
 * then reaps it on a detached thread so start returns at once. default_starter hands out one
 * process-wide instance.
 */
#include "detached.h"

#include "spawn_attributes.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace wexo {

StartResult PosixDetachedStarter::start(const std::vector<std::string>& argv) {
  // Rejected before any spawn state is built.
  if (argv.empty() || argv[0].empty()) return {-1, "empty command"};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  posix_spawnattr_t attr;
  init_clean_spawn_attributes(&attr, POSIX_SPAWN_SETSID);

  // posix_spawn takes non-const char*, so the arguments are copied into strings whose data() is
  // writable.
  std::vector<std::string> args = argv;
  std::vector<char*> argv_c;
  for (auto& a : args) argv_c.push_back(a.data());
  argv_c.push_back(nullptr);

  pid_t pid = -1;
  // glibc's posix_spawn reports a failed exec as its own error, so a missing
  // or non-executable program is known here and not lost in the child.
  int rc = posix_spawn(&pid, args[0].c_str(), &actions, &attr, argv_c.data(), environ);
  // Both are destroyed whether or not the spawn succeeded.
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return {-1, std::string(std::strerror(rc)) + ": '" + args[0] + "'"};

  // pid is captured by value, and the wait is retried while signals interrupt it.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {pid, ""};
}

DetachedStarter& default_starter() {
  // Built on the first call and shared afterwards.
  static PosixDetachedStarter starter;
  return starter;
}

}  // namespace wexo
