// The console's server with its real router, sessions and templates, but with
// a runner that runs nothing: it answers from a script file and writes every
// command it is given to a log file, so end-to-end tests can post forms that
// would change the machine (host name, clock, reboot) and see what would have
// run. Sleeping returns at once and is logged too.
//
//   scripted_console <program-dir>
// Environment: WMON_DB, WEXO_SYSTEM_ROOT (fixture root; its /opt/wexo is the
// install directory), WEXO_DEMO_MODE, WEXO_TEST_SCRIPT (JSON array of
// {"prefix", "status", "out", "err"}), WEXO_TEST_COMMAND_LOG (one JSON line
// per command), WEXO_TEST_PORT_FILE (receives the port, bound on 127.0.0.1).
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app_context.h"
#include "console.h"
#include "logging.h"
#include "paths.h"
#include "routes.h"
#include "secret_key.h"
#include "web/server.h"

namespace wexo {
namespace {

std::string env_or(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

void append_line(const std::string& path, const nlohmann::json& entry) {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  std::ofstream(path, std::ios::app) << entry.dump() << "\n" << std::flush;
}

class FileScriptedRunner : public CommandRunner {
 public:
  FileScriptedRunner(const std::string& script, std::string log) : log_(std::move(log)) {
    if (auto text = read_file(script)) rules_ = nlohmann::json::parse(*text);
  }
  CommandResult run(const Command& cmd, double) override {
    append_line(log_, {{"cmd", cmd.text()}, {"shell", cmd.is_shell()}, {"argv", cmd.argv}});
    for (const auto& rule : rules_) {
      if (cmd.text().rfind(rule.value("prefix", ""), 0) == 0)
        return {rule.value("status", 0), rule.value("out", ""), rule.value("err", "")};
    }
    return {0, "", ""};
  }

 private:
  std::string log_;
  nlohmann::json rules_ = nlohmann::json::array();
};

class InstantSleepEnv : public RealEnv {
 public:
  InstantSleepEnv(std::string root, std::string log) : RealEnv(std::move(root)), log_(std::move(log)) {}
  void sleep(double seconds) override { append_line(log_, {{"sleep", seconds}}); }

 private:
  std::string log_;
};

}  // namespace
}  // namespace wexo

int main(int argc, char** argv) {
  using namespace wexo;
  if (argc != 2) {
    std::cerr << "usage: scripted_console <program-dir>\n";
    return 2;
  }
  setup_stderr_logging();
  std::string log = env_or("WEXO_TEST_COMMAND_LOG", "/dev/null");
  InstantSleepEnv env(env_or("WEXO_SYSTEM_ROOT"), log);
  FileScriptedRunner runner(env_or("WEXO_TEST_SCRIPT"), log);
  std::string install = console_install_dir(env);
  AppContext ctx{DeviceStore(db_path_from_env(), [&env] { return env.now(); }),
                 runner,
                 env,
                 install,
                 argv[1],
                 join_path(install, "monitor.log"),
                 demo_mode_from(std::getenv("WEXO_DEMO_MODE")),
                 load_or_create_secret_key(join_path(install, ".secret_key")),
                 {}};
  web::Router router = build_router();
  ctx.store.init_db();
  httplib::Server server;
  web::configure_server(server, ctx, router);
  int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 1;
  write_file_atomic(env_or("WEXO_TEST_PORT_FILE"), std::to_string(port));
  return server.listen_after_bind() ? 0 : 1;
}
