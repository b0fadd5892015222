// monitor: runs one test cycle and exits. Cron starts it every few minutes;
// the console's run-now action starts one more.
#include <iostream>

#include "command_runner.h"
#include "console_restart.h"
#include "cycle.h"
#include "device_store.h"
#include "env.h"
#include "logging.h"
#include "paths.h"
#include "stages.h"
#include "update_client.h"

int main() {
  using namespace wexo;
  const std::string dir = program_dir();
  try {
    setup_logging(join_path(dir, "monitor.log"));
  } catch (const std::exception& e) {
    // Without a writable log file the cycle still logs to standard error.
    std::cerr << "monitor: cannot open " << join_path(dir, "monitor.log") << ": " << e.what() << "\n";
    setup_stderr_logging();
  }

  Env& env = default_env();
  DeviceStore store(db_path_from_env(), [&env] { return env.now(); });
  CycleStages stages = measuring_stages(default_runner(), env, store);
  UpdateClient updates(store, default_runner(), env, UpdateOptions::for_installation());
  stages.check_for_updates = [&updates] { return updates.check_for_updates(); };
  stages.download_and_install = [&updates] { return updates.download_and_install(); };
  Cycle cycle(env, store, dir, stages);
  int status = cycle.run();
  // After an automatic install the console restart is still pending; the
  // cycle does not wait for it, but the process must not end before it ran.
  wait_for_console_restarts();
  return status;
}
