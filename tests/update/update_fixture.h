#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "archive_fixture.h"
#include "console_restart.h"
#include "crypto.h"
#include "device_store.h"
#include "fake_env.h"
#include "https_fixture.h"
#include "scripted_runner.h"
#include "settings.h"
#include "update_client.h"

namespace wexo::testing {

// An update client wired to a local HTTPS update server, a real store file,
// a fake clock and a scripted runner, installing into a temporary
// installation. Temporary downloads land in a folder of the test's own.
class UpdateFixture : public ::testing::Test {
 protected:
  TestUpdateServer server;
  TempDir install;
  TempDir data;
  TempDir downloads;
  FakeEnv env;
  ScriptedRunner runner;
  DeviceStore store{data.file("results.db"), [this] { return env.now(); }};

  void SetUp() override {
    ASSERT_TRUE(server.valid());
    ::setenv("TMPDIR", downloads.path().c_str(), 1);
    spit(install.file("app"), "old app");
    spit(install.file("templates/index.html"), "old index");
  }
  void TearDown() override {
    wait_for_console_restarts();
    ::unsetenv("TMPDIR");
  }

  UpdateOptions options(double manifest_timeout = 10) const {
    UpdateOptions o;
    o.install_dir = install.path();
    o.base_url = server.url() + "/";  // the trailing "/" is dropped
    o.manifest_http.timeout_seconds = manifest_timeout;
    o.manifest_http.ca_file = TestCa::get().ca_file;
    o.archive_http.timeout_seconds = 120;
    o.archive_http.max_bytes = MAX_ARCHIVE_BYTES;
    o.archive_http.ca_file = TestCa::get().ca_file;
    return o;
  }
  UpdateClient client(double manifest_timeout = 10) {
    return UpdateClient(store, runner, env, options(manifest_timeout));
  }

  void serve_manifest(const nlohmann::json& manifest) { server.set("/manifest.json", 200, manifest.dump()); }

  // A release archive as the makers build it (encrypted, one top folder),
  // served at /<name>; returns its SHA-256.
  std::string serve_release(const std::string& name, const std::string& app_content = "new app") {
    TempDir work;
    make_zip(work.file("r.zip"), {{"wexo/app", app_content}, {"wexo/templates/index.html", "new index"}},
             {"wexo/app", "wexo/templates/index.html"}, settings().archive_password);
    std::string bytes = slurp(work.file("r.zip"));
    server.set("/" + name, 200, bytes);
    return sha256_hex(bytes);
  }

  ConfigMap ota_keys() {
    ConfigMap all = store.get_config(), out;
    for (const auto& [k, v] : all)
      if (k.rfind("ota_", 0) == 0 && k != "ota_auto_update") out[k] = v;
    return out;
  }
  bool downloads_empty() const {
    for (const auto& e : std::filesystem::directory_iterator(downloads.path()))
      ADD_FAILURE() << "left behind: " << e.path();
    return std::filesystem::is_empty(downloads.path());
  }
};

}  // namespace wexo::testing
