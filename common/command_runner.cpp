#include "command_runner.h"

#include "spawn_attributes.h"
#include "utf8.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace wexo {
namespace {

// Output beyond this many bytes per stream is read and dropped, so a runaway
// tool cannot exhaust the memory of a small board.
constexpr size_t MAX_CAPTURE = 16 * 1024 * 1024;
// After the command itself has ended, how long to wait for children it left
// behind to close the output pipes (a daemon that forgot to close them).
constexpr double DRAIN_AFTER_EXIT = 2.0;

double monotonic_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::vector<std::string> child_environment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, "PATH=", 5) != 0) env.emplace_back(*e);
  }
  env.push_back(std::string("PATH=") + CHILD_PATH);
  return env;
}

std::vector<char*> c_strings(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

CommandResult failure(std::string text) { return CommandResult{-1, "", std::move(text)}; }

// Closes both ends of each pipe that is open.
struct Pipes {
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  ~Pipes() {
    for (int fd : {out[0], out[1], err[0], err[1]})
      if (fd >= 0) close(fd);
  }
};

void read_into(int& fd, std::string& sink) {
  char buf[65536];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0) {
    size_t room = sink.size() < MAX_CAPTURE ? MAX_CAPTURE - sink.size() : 0;
    sink.append(buf, std::min(room, static_cast<size_t>(n)));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    close(fd);
    fd = -1;
  }
}

}  // namespace

std::string Command::text() const {
  if (is_shell()) return shell_line;
  std::string line;
  for (const auto& a : argv) {
    if (!line.empty()) line += ' ';
    line += a;
  }
  return line;
}


CommandResult PosixCommandRunner::run(const Command& cmd, double timeout) {
  std::vector<std::string> args =
      cmd.is_shell() ? std::vector<std::string>{"/bin/sh", "-c", cmd.shell_line} : cmd.argv;
  if (args.empty() || args[0].empty()) return failure("empty command");

  Pipes p;
  if (pipe2(p.out, O_CLOEXEC) != 0 || pipe2(p.err, O_CLOEXEC) != 0)
    return failure(std::string("cannot create pipe: ") + std::strerror(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, p.out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, p.err[1], 2);

  // Put the child in its own process group, so that a time-out can kill the
  // command together with everything it started.
  posix_spawnattr_t attr;
  init_clean_spawn_attributes(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);

  // Programs are looked up in the child's fixed PATH, not in ours.
  std::string program = args[0];
  if (program.find('/') == std::string::npos) {
    std::string found;
    std::string path = CHILD_PATH;
    size_t start = 0;
    while (start <= path.size()) {
      size_t end = path.find(':', start);
      if (end == std::string::npos) end = path.size();
      std::string candidate = path.substr(start, end - start) + "/" + program;
      if (access(candidate.c_str(), X_OK) == 0) {
        found = candidate;
        break;
      }
      start = end + 1;
    }
    if (found.empty()) {
      posix_spawn_file_actions_destroy(&actions);
      posix_spawnattr_destroy(&attr);
      return failure("No such file or directory: '" + program + "'");
    }
    program = found;
  }

  std::vector<std::string> env = child_environment();
  std::vector<char*> argv_c = c_strings(args);
  std::vector<char*> env_c = c_strings(env);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv_c.data(), env_c.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return failure(std::string(std::strerror(rc)) + ": '" + args[0] + "'");

  close(p.out[1]);
  p.out[1] = -1;
  close(p.err[1]);
  p.err[1] = -1;

  CommandResult result;
  const double deadline = monotonic_seconds() + timeout;
  double drain_deadline = 0;
  bool exited = false;
  int wstatus = 0;
  bool timed_out = false;

  while (true) {
    if (!exited) {
      pid_t w = waitpid(pid, &wstatus, WNOHANG);
      if (w == pid) {
        exited = true;
        drain_deadline = std::min(deadline, monotonic_seconds() + DRAIN_AFTER_EXIT);
      }
    }
    if (p.out[0] < 0 && p.err[0] < 0 && exited) break;
    double now = monotonic_seconds();
    if (exited && now >= drain_deadline) break;
    if (!exited && now >= deadline) {
      timed_out = true;
      break;
    }
    pollfd fds[2];
    int nfds = 0;
    if (p.out[0] >= 0) fds[nfds++] = {p.out[0], POLLIN, 0};
    if (p.err[0] >= 0) fds[nfds++] = {p.err[0], POLLIN, 0};
    // Poll in short slices: the child's exit is noticed by waitpid, not by a
    // signal, so the wait never sleeps long past it.
    int wait_ms = static_cast<int>(std::min(50.0, ((exited ? drain_deadline : deadline) - now) * 1000)) + 1;
    if (nfds == 0) {
      usleep(static_cast<useconds_t>(std::min(wait_ms, 10)) * 1000);
      continue;
    }
    int n = poll(fds, nfds, wait_ms);
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < nfds && n > 0; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == p.out[0]) read_into(p.out[0], result.out);
      else read_into(p.err[0], result.err);
    }
  }

  if (timed_out) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    return failure("TIMEOUT");
  }

  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  else if (WIFSIGNALED(wstatus)) result.status = -WTERMSIG(wstatus);

  if (!is_valid_utf8(result.out) || !is_valid_utf8(result.err))
    return failure("output of '" + args[0] + "' is not valid UTF-8");
  return result;
}

CommandRunner& default_runner() {
  static PosixCommandRunner runner;
  return runner;
}

}  // namespace wexo
