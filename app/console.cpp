/*
 * Starts the web console: chooses the install directory, loads the session key, builds the context
 * and router, installs the cron file when it is absent, picks the port, prepares the database and
 * then serves until the server stops. choose_port prefers --port over DEMO_PORT over 8080, and
 * as_port accepts only whole numbers from 0 to 65535. Any exception during start-up is logged and
 * becomes exit status 1.
 */
#include "console.h"

#include <filesystem>
#include <iostream>

#include "app_context.h"
#include "command_runner.h"
#include "cron_file.h"
#include "device_store.h"
#include "logging.h"
#include "paths.h"
#include "routes.h"
#include "secret_key.h"
#include "web/http.h"
#include "web/server.h"

namespace wexo {

namespace {
// Text that parse_whole rejects by throwing and a value outside 0 to 65535 both give nullopt.
std::optional<int> as_port(const std::string& text) {
  try {
    int64_t v = web::parse_whole(text);
    if (v < 0 || v > 65535) return std::nullopt;
    return static_cast<int>(v);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}
}  // namespace

PortChoice choose_port(const std::vector<std::string>& args, const char* demo_port) {
  PortChoice choice;
  std::optional<std::string> option;
  // Each --port occurrence overwrites option, so the last one counts: {"--port=9000", "--port",
  // "81"} gives 81. A bare "--port" at the end leaves an empty text to parse.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--port") {
      if (i + 1 >= args.size())
        option = "";
      else
        option = args[++i];
    } else if (args[i].rfind("--port=", 0) == 0) {
      // 7 is the length of "--port=".
      option = args[i].substr(7);
    }
  }
  if (option) {
    choice.port = as_port(*option);
    if (!choice.port) {
      choice.error = "usage: app [--port N]   (N a whole number from 0 to 65535)";
      choice.exit_status = 2;
    }
    return choice;
  }
  if (demo_port) {
    choice.port = as_port(demo_port);
    if (!choice.port) {
      choice.error = std::string("DEMO_PORT is not a port number: '") + demo_port + "'";
      choice.exit_status = 1;
    }
    return choice;
  }
  choice.port = 8080;
  return choice;
}

std::string console_install_dir(const Env& env) {
  std::error_code ec;
  std::string opt = env.system_path("/opt/wexo");
  if (std::filesystem::is_directory(opt, ec)) return opt;
  return program_dir();
}

int run_console(int argc, char** argv) {
  setup_stderr_logging();
  Env& env = default_env();
  CommandRunner& runner = default_runner();
  try {
    const std::string install = console_install_dir(env);
    const std::string key = load_or_create_secret_key(join_path(install, ".secret_key"));
    // The store's clock reads env.now(), which keeps time under the Env's control; the launcher is
    // left empty, so start_detached runs commands through the runner.
    AppContext ctx{DeviceStore(db_path_from_env(), [&env] { return env.now(); }),
                   runner,
                   env,
                   install,
                   program_dir(),
                   join_path(install, "monitor.log"),
                   demo_mode_from(std::getenv("WEXO_DEMO_MODE")),
                   key,
                   {}};
    web::Router router = build_router();
    // The cron file is written before the port is checked, so a run that exits with a usage error
    // may still install it.
    _ensure_cron(env, runner, install);

    PortChoice port = choose_port(std::vector<std::string>(argv + 1, argv + argc), std::getenv("DEMO_PORT"));
    if (!port.port) {
      std::cerr << port.error << "\n";
      return port.exit_status;
    }
    // The database is prepared only after the port has been accepted.
    ctx.store.init_db();

    httplib::Server server;
    web::configure_server(server, ctx, router);
    // Port 0 takes any free port (test harnesses read it from the log line).
    int bound = *port.port == 0                              ? server.bind_to_any_port("0.0.0.0")
                : server.bind_to_port("0.0.0.0", *port.port) ? *port.port
                                                             : -1;
    if (bound < 0) {
      main_log().error("Cannot listen on port {}", *port.port);
      return 1;
    }
    main_log().info("Web console listening on 0.0.0.0:{}{}", bound, ctx.demo_mode ? " (demo mode)" : "");
    // listen_after_bind blocks while serving; a false result becomes exit status 1.
    return server.listen_after_bind() ? 0 : 1;
  } catch (const std::exception& e) {
    main_log().error("Console start-up failed: {}", e.what());
    return 1;
  }
}

}  // namespace wexo
