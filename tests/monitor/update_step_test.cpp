/*
 * Tests the cycle's hourly update step through CycleStages, whose check, install and networking
 * callbacks are lambdas counting calls into fixture members. Each run prepares a DeviceStore on
 * the fake clock, runs a Cycle over the temporary directory and returns the monitor log file, so
 * tests search for exact log lines. The store's ota_checked_ts decides whether the check runs, and
 * ota_auto_update whether an available update is installed. A second fixture drives the real
 * UpdateClient against a local update server and checks files, config and the restart command
 * afterwards.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../update/update_fixture.h"
#include "cycle.h"
#include "logging.h"
#include "monitor_identity.h"
#include "version.h"

namespace wexo {
namespace {

using nlohmann::json;
using testing::FakeEnv;
using testing::spit;
using testing::TempDir;

std::string read_all(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The cycle's hourly update step, with the update client replaced by
// answers of the test.
class UpdateStepTest : public ::testing::Test {
 protected:
  TempDir dir;
  FakeEnv env;
  // The store reads time from the fake Env, so timestamps it records follow the test's clock.
  DeviceStore store{dir.file("results.db"), [this] { return env.now(); }};
  int checks = 0;
  int installs = 0;
  bool cycle_went_on = false;

  void SetUp() override {
    spit(dir.file(".provisioned"), "");
    // The log goes to a file in the test directory; TearDown switches back to stderr so later
    // tests do not log into a removed folder.
    setup_logging(dir.file("monitor.log"));
  }
  void TearDown() override { setup_stderr_logging(); }

  // check_result is captured by value, so it outlives this call's arguments; without an install
  // callback the install reports success for 1.2.0.
  std::string run(json check_result, const ConfigMap& config, std::function<InstallResult()> install = {}) {
    store.init_db();
    store.set_config(config);
    CycleStages stages;
    stages.check_for_updates = [&, check_result] {
      ++checks;
      return check_result;
    };
    stages.download_and_install = [&, install] {
      ++installs;
      return install ? install() : InstallResult{true, "Updated to 1.2.0", {}};
    };
    // Evidence that the cycle reached the step after the update step.
    stages.restore_networking = [&] { cycle_went_on = true; };
    // Every run, even one whose update step fails, must end with status 0.
    EXPECT_EQ(Cycle(env, store, dir.path(), stages).run(), 0);
    return read_all(dir.file("monitor.log"));
  }
};

const json AVAILABLE = {{"status", "checked"}, {"remote_version", "1.2.0"}, {"update_available", true}};
const json CURRENT = {{"status", "checked"}, {"remote_version", "1.0.0"}, {"update_available", false}};

TEST_F(UpdateStepTest, ChecksOnlyWhenTheLastCheckIsMoreThanAnHourOld) {
  const int64_t now = 1'700'000'000;
  struct {
    const char* what;
    std::optional<std::string> checked_ts;
    bool checks;
  } cases[] = {{"never checked", std::nullopt, true},
               {"empty", "", true},
               {"3601 s ago", std::to_string(now - 3601), true},
               {"3600 s ago to the second", std::to_string(now - 3600), false},
               {"a minute ago", std::to_string(now - 60), false},
               {"3599.5 s ago", std::to_string(now - 3600) + ".5", false},
               {"fractional, long ago", "1600000000.25", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh directory and store per case, so a timestamp left by an earlier case's check cannot
    // affect this one.
    TempDir fresh;
    spit(fresh.file(".provisioned"), "");
    DeviceStore s(fresh.file("results.db"), [this] { return env.now(); });
    s.init_db();
    if (c.checked_ts) s.set_config({{"ota_checked_ts", *c.checked_ts}});
    int before = checks;
    CycleStages stages;
    stages.check_for_updates = [&] {
      ++checks;
      return CURRENT;
    };
    Cycle(env, s, fresh.path(), stages).run();
    // checks is shared across cases, so only the increase during this case is compared.
    EXPECT_EQ(checks - before, c.checks ? 1 : 0);
  }
}

TEST_F(UpdateStepTest, LogsTheCheckAndInstallsOnlyWhenAutoUpdateIsExactlyTrue) {
  std::string log = run(AVAILABLE, {{"ota_auto_update", "true"}});
  EXPECT_NE(log.find(" INFO OTA check: checked — remote=1.2.0 available=True\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" INFO Auto-update enabled — installing update\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" INFO Auto-update: Updated to 1.2.0\n"), std::string::npos) << log;
  EXPECT_EQ(installs, 1);
  EXPECT_TRUE(cycle_went_on);

  // Only the exact lowercase "true" enables installing; "True" and "yes" do not.
  for (const char* setting : {"True", "false", "yes"}) {
    SCOPED_TRACE(setting);
    installs = 0;
    // ota_checked_ts of 0 is more than an hour old, so the check runs again on this already used
    // store.
    run(AVAILABLE, {{"ota_auto_update", setting}, {"ota_checked_ts", "0"}});
    EXPECT_EQ(installs, 0);
  }
  installs = 0;
  // With auto-update on but nothing newer available, nothing is installed.
  run(CURRENT, {{"ota_auto_update", "true"}, {"ota_checked_ts", "0"}});
  EXPECT_EQ(installs, 0);
}

TEST_F(UpdateStepTest, AFailedCheckPrintsTheAbsentWord) {
  std::string log = run({{"status", "error"}, {"message", "HTTP 500: Internal Server Error"}}, {});
  // A result without remote_version or update_available prints None for both.
  EXPECT_NE(log.find(" INFO OTA check: error — remote=None available=None\n"), std::string::npos) << log;
  EXPECT_EQ(installs, 0);
}

TEST_F(UpdateStepTest, FailuresAreLoggedAndTheCycleGoesOn) {
  // An unparseable timestamp is reported as a warning before any check, so the check callback
  // never runs.
  std::string log = run(CURRENT, {{"ota_checked_ts", "not a number"}});
  EXPECT_NE(log.find(" WARNING OTA check error: could not convert string to float: 'not a number'\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(checks, 0);
  EXPECT_TRUE(cycle_went_on);

  cycle_went_on = false;
  log = run(AVAILABLE, {{"ota_auto_update", "true"}, {"ota_checked_ts", "0"}},
            []() -> InstallResult { throw ArchiveError("Cannot read archive member 'wexo/app': Wrong password"); });
  EXPECT_NE(log.find(" WARNING OTA check error: Cannot read archive member 'wexo/app': Wrong password\n"),
            std::string::npos)
      << log;
  EXPECT_TRUE(cycle_went_on);
}

// The monitor reports "unknown" for a missing version file where the update
// client (and with it the console) reads "0.0.0"; both trim a line end.
TEST(VersionReadingTest, MonitorAndUpdateClientReadTheSameFileTheirOwnWay) {
  TempDir dir;
  EXPECT_EQ(monitor_identity::get_current_version(dir.path()), "unknown");
  EXPECT_EQ(get_current_version(dir.path()), "0.0.0");
  spit(dir.file(".version"), "1.4.2\n");
  EXPECT_EQ(monitor_identity::get_current_version(dir.path()), "1.4.2");
  EXPECT_EQ(get_current_version(dir.path()), "1.4.2");
  set_current_version(dir.path(), "1.5.0");
  // Writing stores the version without a line end.
  EXPECT_EQ(testing::slurp(dir.file(".version")), "1.5.0");
  EXPECT_EQ(monitor_identity::get_current_version(dir.path()), "1.5.0");
}

// The cycle with the real update client and a local update server: the
// hourly check finds a release and, with auto-update on, installs it.
class CycleUpdateTest : public testing::UpdateFixture {};

TEST_F(CycleUpdateTest, AutoUpdateInstallsTheNewRelease) {
  spit(install.file(".provisioned"), "");
  spit(install.file(".version"), "1.0.0");
  setup_logging(install.file("monitor.log"));
  // The returned value becomes the manifest's sha256 for the served release.
  std::string sha = serve_release("wexo-1.1.0.zip", "app 1.1.0");
  serve_manifest({{"stable", {{"version", "1.1.0"}, {"file", "wexo-1.1.0.zip"}, {"sha256", sha}}}});
  store.init_db();
  store.set_config({{"ota_auto_update", "true"}});
  UpdateClient updates = client();
  CycleStages stages;
  stages.check_for_updates = [&] { return updates.check_for_updates(); };
  stages.download_and_install = [&] { return updates.download_and_install(); };
  EXPECT_EQ(Cycle(env, store, install.path(), stages).run(), 0);
  wait_for_console_restarts();
  setup_stderr_logging();

  std::string log = read_all(install.file("monitor.log"));
  EXPECT_NE(log.find(" INFO Current: 1.0.0, Remote (stable): 1.1.0, Newer: True\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" INFO OTA check: checked — remote=1.1.0 available=True\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" INFO Auto-update: Updated to 1.1.0\n"), std::string::npos) << log;
  EXPECT_EQ(testing::slurp(install.file("app")), "app 1.1.0");
  EXPECT_EQ(testing::slurp(install.file(".version")), "1.1.0");
  EXPECT_EQ(store.get_config()["ota_status"], "installed");
  // The only command run is the restart of the web service after the install.
  EXPECT_EQ(runner.texts(), (std::vector<std::string>{"systemctl daemon-reload && systemctl restart wexo-web"}));

  // Within the hour the next cycle does not ask again.
  int hits = server.hits("/manifest.json");
  Cycle(env, store, install.path(), stages).run();
  EXPECT_EQ(server.hits("/manifest.json"), hits);
}

}  // namespace
}  // namespace wexo
