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

TEST_F(MonitorProgramTest, ProvisionedRunInitialisesTheStoreOwnerOnly) {
  dir.write(".provisioned", "");
  CommandResult r = run_monitor();
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat st;
  ASSERT_EQ(stat(db.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  DeviceStore store(db);
  EXPECT_EQ(store.get_config().at("iface"), "wlan0");
  EXPECT_EQ(log().find("Setup not complete"), std::string::npos);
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
