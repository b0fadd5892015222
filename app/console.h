#pragma once

#include <optional>
#include <string>
#include <vector>

#include "env.h"

namespace wexo {

// The listening port: --port N, else DEMO_PORT, else 8080. Other arguments
// are ignored. nullopt with error set when --port is not a whole number
// (exit status 2) or DEMO_PORT is not (exit status 1).
struct PortChoice {
  std::optional<int> port;
  std::string error;
  int exit_status = 0;
};
PortChoice choose_port(const std::vector<std::string>& args, const char* demo_port);

// /opt/wexo (under env's root) when it exists, otherwise the program
// directory.
std::string console_install_dir(const Env& env);

// The app program: start-up in order (install directory, session key, log
// path and demo mode, routes, cron file, port, store, listen) and serving
// until stopped. Returns the exit status.
int run_console(int argc, char** argv);

}  // namespace wexo
