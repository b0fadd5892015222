/*
 * Implements the path helpers of AppContext, the reads of the version and collector flag files
 * that are repeated on every call, start_detached, which defers to the test launcher when one is
 * set and otherwise runs the command on a detached thread, and the parser of the demo mode
 * variable.
 */
#include "app_context.h"

#include <thread>

#include "identity.h"
#include "paths.h"

namespace wexo {

std::string AppContext::install_file(const std::string& name) const { return join_path(install_dir, name); }
std::string AppContext::templates_dir() const { return join_path(program_dir, "templates"); }
std::string AppContext::static_dir() const { return join_path(program_dir, "static"); }

std::string AppContext::version() const {
  auto text = read_file(install_file(".version"));
  if (!text) return "0.0.0";
  std::string v = trim(*text);
  return v.empty() ? "0.0.0" : v;
}

bool AppContext::collector_mode() const { return file_exists(install_file(".collector_mode")); }

void AppContext::start_detached(const Command& cmd) {
  if (launcher) {
    launcher(cmd);
    return;
  }
  // The thread holds a pointer to the runner and a copy of cmd, so the runner must outlive every
  // detached thread.
  CommandRunner* r = &runner;
  // A detached child may run long; an hour bounds a hung helper.
  std::thread([r, cmd] { r->run(cmd, 3600); }).detach();
}

bool demo_mode_from(const char* value) { return value != nullptr && std::string(value) == "1"; }

}  // namespace wexo
