#pragma once

#include <functional>
#include <string>

#include "command_runner.h"
#include "device_store.h"
#include "env.h"

namespace wexo {

// Everything a console handler may use. Handlers get the operating system
// only through runner and env, and the store only through store, so tests
// hand them fakes, fixture trees and temporary stores.
struct AppContext {
  DeviceStore store;
  CommandRunner& runner;
  Env& env;
  // Holds the key file, the flag files and the log (/opt/wexo on a device).
  std::string install_dir;
  // Holds the running program, templates/ and static/.
  std::string program_dir;
  // monitor.log in the install directory.
  std::string log_path;
  bool demo_mode = false;
  // The session signing key (the whole content of .secret_key).
  std::string secret_key;

  // Starts cmd without waiting for it (run-now, the hotspot teardown). The
  // default runs it through runner on a thread of its own, which also reaps
  // the child; tests replace it to record what was started.
  std::function<void(const Command&)> launcher;
  void start_detached(const Command& cmd);

  std::string install_file(const std::string& name) const;
  std::string templates_dir() const;
  std::string static_dir() const;

  // The installed version: the trimmed .version file of the install
  // directory, "0.0.0" when there is none. Read afresh on every call.
  std::string version() const;
  // Whether the collector flag file exists, tested afresh on every call.
  bool collector_mode() const;
};

// DEMO_MODE: only the exact value "1" of WEXO_DEMO_MODE turns it on.
bool demo_mode_from(const char* value);

}  // namespace wexo
