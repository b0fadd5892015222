#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "admin_context.h"
#include "device_store.h"
#include "fake_env.h"
#include "paths.h"
#include "scripted_runner.h"
#include "temp_dir.h"

namespace wexo::testing {

// A fresh store file, a fixture root for /etc, /proc and /sys, a scripted
// runner and a fake clock, wired into an AdminContext.
class AdminFixture : public ::testing::Test {
 protected:
  AdminFixture() : store(dir.file("results.db")), env(dir.path() + "/root") { store.init_db(); }

  AdminContext ctx(bool demo = false) { return AdminContext{store, runner, env, demo, dir.path() + "/prog"}; }

  // Writes a file of the fixture root, for example root_file("/etc/hosts", ...).
  std::string root_file(const std::string& absolute, const std::string& content) {
    return dir.write("root" + absolute, content);
  }
  std::optional<std::string> root_content(const std::string& absolute) { return read_file(env.system_path(absolute)); }

  TempDir dir;
  DeviceStore store;
  ScriptedRunner runner;
  FakeEnv env;
};

}  // namespace wexo::testing
