// The built monitor program, run for real from a temporary install directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "command_runner.h"
#include "device_store.h"
#include "temp_dir.h"

namespace wexo {
namespace {

namespace fs = std::filesystem;

class MonitorProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(WEXO_MONITOR_BIN, dir.file("monitor"));
    fs::permissions(dir.file("monitor"), fs::perms::owner_all);
  }
  CommandResult run_monitor(double timeout = 60) {
    return runner.run(Command{"env", "WMON_DB=" + db, dir.file("monitor")}, timeout);
  }
  std::string log() {
    std::ifstream in(dir.file("monitor.log"));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  testing::TempDir dir;
  std::string db = dir.file("results.db");
  PosixCommandRunner runner;
};

TEST_F(MonitorProgramTest, UnprovisionedRunWritesOnlyTheGateLine) {
  CommandResult r = run_monitor();
  EXPECT_EQ(r.status, 0) << r.err;
  std::string text = log();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  EXPECT_NE(text.find(" INFO Setup not complete — skipping monitor run\n"), std::string::npos);
  EXPECT_NE(r.err.find("Setup not complete"), std::string::npos);  // standard error gets it too
  EXPECT_FALSE(fs::exists(db));
}

TEST_F(MonitorProgramTest, ProvisionedRunInitialisesTheStoreAndLogsItsStages) {
  dir.write(".provisioned", "");
  // A provisioned cycle drives the real network tools. Keep it to a fresh
  // network namespace with nothing but a loopback interface, with both bands
  // and the update check left out, so nothing on the host is touched and no
  // packet can leave the machine.
  if (runner.run(Command{"unshare", "--net", "true"}).status != 0) GTEST_SKIP() << "needs root for unshare --net";
  std::string setup =
      "sqlite3 \"$0\" \"CREATE TABLE config (key TEXT PRIMARY KEY, value TEXT);"
      " INSERT INTO config VALUES ('ssid_24', ''), ('ssid_5', ''), ('iface', 'none'),"
      " ('ota_checked_ts', '9999999999');\"";
  ASSERT_EQ(runner.run(Command{"sh", "-c", setup, db}).status, 0);
  CommandResult r = runner.run(Command{"unshare", "--net", "env", "WMON_DB=" + db, dir.file("monitor")}, 120);
  EXPECT_EQ(r.status, 0) << r.err;

  DeviceStore store(db);
  EXPECT_EQ(store.get_config().at("auth_user"), "admin");  // defaults seeded
  EXPECT_EQ(store.fetch_system_stats(24 * 365 * 100).size(), 1u);
  std::string text = log();
  EXPECT_EQ(text.find("Setup not complete"), std::string::npos);
  for (const char* line : {" INFO === Collecting system stats ===\n", " INFO === Spectrum scan ===\n",
                           " INFO Skipping 2.4GHz: no SSID configured.\n",
                           " INFO Skipping 5GHz: no SSID configured.\n", " INFO === All bands complete ===\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
}

TEST_F(MonitorProgramTest, StoreThatIsNotSqliteExitsNonZeroWithOneLine) {
  dir.write(".provisioned", "");
  dir.write("results.db", std::string(8192, 'z'));
  CommandResult r = run_monitor();
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find("ERROR"), std::string::npos);
}

TEST_F(MonitorProgramTest, StoreThatCannotBeOpenedExitsNonZero) {
  dir.write(".provisioned", "");
  // Root writes through file modes, so stand a directory where the file should be.
  fs::create_directory(db);
  CommandResult r = run_monitor();
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_FALSE(fs::exists(dir.file("monitor.log")) && log().find("===") != std::string::npos);
}

TEST_F(MonitorProgramTest, StoreLockedPastFiveSecondsExitsNonZero) {
  dir.write(".provisioned", "");
  DeviceStore store(db);
  store.init_db();
  SQLite::Database holder = store.get_conn();
  holder.exec("BEGIN EXCLUSIVE");
  CommandResult r = run_monitor();
  holder.exec("ROLLBACK");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("locked"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace wexo
