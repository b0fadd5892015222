#include "console_restart.h"

#include <mutex>
#include <thread>
#include <vector>

namespace wexo {
namespace {

// The restart threads not yet joined. Held by a static object whose
// destructor joins them, so even a program that forgets to wait does not end
// (or abort on a joinable thread) before its restart has run.
struct PendingRestarts {
  std::mutex mutex;
  std::vector<std::thread> threads;

  void join_all() {
    std::vector<std::thread> taken;
    {
      std::lock_guard<std::mutex> lock(mutex);
      taken.swap(threads);
    }
    for (auto& t : taken)
      if (t.joinable()) t.join();
  }
  ~PendingRestarts() { join_all(); }
};

PendingRestarts& pending() {
  static PendingRestarts instance;
  return instance;
}

}  // namespace

void schedule_console_restart(CommandRunner& runner, Env& env) {
  PendingRestarts& p = pending();
  std::lock_guard<std::mutex> lock(p.mutex);
  p.threads.emplace_back([&runner, &env] {
    env.sleep(CONSOLE_RESTART_DELAY_SECONDS);
    runner.run(Command::shell(CONSOLE_RESTART_LINE), 60);
  });
}

void wait_for_console_restarts() { pending().join_all(); }

}  // namespace wexo
