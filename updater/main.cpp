// updater: checks for and installs software updates from the command line.
//   updater [check]   prints the check result, keys in alphabetical order
//   updater install   prints "OK: <message>" or "FAIL: <message>", then the
//                     install log
// Any other word does nothing. Ends with 0 in all these cases; an unexpected
// failure ends it with 1 and the failure on standard error.
#include <fstream>
#include <iostream>
#include <string>

#include "command_runner.h"
#include "console_restart.h"
#include "device_store.h"
#include "env.h"
#include "logging.h"
#include "update_client.h"

namespace {

// Test harnesses that run this program set WEXO_TEST_ONLY_RESTART_MARKER to a
// file: the console restart is then appended to that file instead of run, so
// a test never restarts a real service.
class MarkerRunner : public wexo::CommandRunner {
 public:
  explicit MarkerRunner(std::string path) : path_(std::move(path)) {}
  wexo::CommandResult run(const wexo::Command& cmd, double) override {
    std::ofstream(path_, std::ios::app) << cmd.text() << "\n";
    return {0, "", ""};
  }

 private:
  std::string path_;
};

std::string text_of(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return wexo::fmt_value(value.get<bool>());
  return value.dump();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace wexo;
  const std::string command = argc > 1 ? argv[1] : "check";
  if (command != "check" && command != "install") return 0;
  setup_command_line_logging();

  const char* marker = std::getenv("WEXO_TEST_ONLY_RESTART_MARKER");
  MarkerRunner marker_runner(marker ? marker : "");
  CommandRunner& runner = marker ? static_cast<CommandRunner&>(marker_runner) : default_runner();
  int status = 0;
  try {
    Env& env = default_env();
    DeviceStore store(db_path_from_env(), [&env] { return env.now(); });
    UpdateClient client(store, runner, env, UpdateOptions::for_installation());
    if (command == "check") {
      nlohmann::json result = client.check_for_updates();
      for (const auto& [key, value] : result.items()) std::cout << key << ": " << text_of(value) << "\n";
    } else {
      InstallResult result = client.download_and_install();
      std::cout << (result.ok ? "OK" : "FAIL") << ": " << result.message << "\n";
      for (const std::string& line : result.install_log) std::cout << line << "\n";
    }
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "updater: " << e.what() << "\n";
    status = 1;
  }
  std::cout.flush();
  // The console restart runs 2 s after an install; this program waits for it.
  wait_for_console_restarts();
  return status;
}
