// monitor: runs one test cycle and exits. Cron starts it every few minutes;
// the console's run-now action starts one more.
#include <iostream>

#include "command_runner.h"
#include "cycle.h"
#include "device_store.h"
#include "env.h"
#include "logging.h"
#include "paths.h"
#include "stages.h"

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
  Cycle cycle(env, store, dir, stages);
  return cycle.run();
}
