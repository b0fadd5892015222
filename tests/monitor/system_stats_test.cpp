// The system statistics sample against scripted top and free, a simulated
// file system and fixture thermal zones.
#include "system_stats.h"

#include <gtest/gtest.h>

#include "fake_env.h"
#include "scripted_runner.h"
#include "stage_test_support.h"
#include "temp_dir.h"

namespace wexo {
namespace {

using testing::FakeEnv;
using testing::LogCapture;
using testing::monitor_data;
using testing::ScriptedRunner;
using testing::TempDir;

// ScriptedRunner matches by prefix, so this rule answers the whole top pipeline exactly as
// collect_system_stats builds it.
const std::string TOP = "top -bn1 | grep 'Cpu(s)'";

TEST(SystemStats, FullSample) {
  LogCapture log;
  TempDir root;
  root.write("sys/class/thermal/thermal_zone0/temp", "48312\n");
  FakeEnv env(root.path());
  ScriptedRunner runner;
  runner.on(TOP, CommandResult{0, monitor_data("top_procps_ng.txt"), ""})
      .on("free -m", CommandResult{0, monitor_data("free_m.txt"), ""});
  auto fs = [](const std::string& path) -> std::optional<FsUsage> {
    // The stage asks only for the root file system; any other path fails the test here.
    EXPECT_EQ(path, "/");
    return FsUsage{31'268'536'320ULL, 6'012'345'344ULL};
  };
  Record row = collect_system_stats(runner, env, fs);
  // Worked values: 31268536320 bytes gives 31.27 GB and 6012345344 gives 6.01; 6.01/31.27 gives
  // 19.2 %; 1011/3792 MB gives 26.7 %; 48312 thousandths gives 48.312 °C; ts is FakeEnv's starting
  // clock.
  EXPECT_EQ(row, (Record{{"ts", 1'700'000'000},
                         {"cpu_pct", 2.3},
                         {"mem_total_mb", 3792.0},
                         {"mem_used_mb", 1011.0},
                         {"mem_pct", 26.7},
                         {"disk_total_gb", 31.27},
                         {"disk_used_gb", 6.01},
                         {"disk_pct", 19.2},
                         {"cpu_temp", 48.312}}));
  EXPECT_EQ(runner.texts(), (std::vector<std::string>{TOP, "free -m"}));
  // Both commands go through the shell with a 60 second limit.
  for (const auto& c : runner.calls()) {
    EXPECT_TRUE(c.cmd.is_shell());
    EXPECT_EQ(c.timeout, 60);
  }
  // The sink puts one space after the level, so the logged message itself begins with two spaces.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"INFO   System: CPU=2.3% MEM=26.7% DISK=19.2% TEMP=48.312°C"}));
}

TEST(SystemStats, MissingSourcesLeaveKeysOut) {
  LogCapture log;
  TempDir root;  // a virtual machine: no thermal zone
  FakeEnv env(root.path());
  ScriptedRunner runner;
  // Every command, including free, gets this failing result.
  runner.set_fallback(CommandResult{127, "", "sh: 1: top: not found\n"});
  Record row = collect_system_stats(runner, env, [](const std::string&) { return std::nullopt; });
  // Only cpu_pct stays as an explicit null; the memory, disk and temperature keys are left out
  // entirely, yet the log line still prints None for each.
  EXPECT_EQ(row, (Record{{"ts", 1'700'000'000}, {"cpu_pct", nullptr}}));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"INFO   System: CPU=None% MEM=None% DISK=None% TEMP=None°C"}));
}

TEST(SystemStats, ThermalFallbackAndZeroSizes) {
  TempDir root;
  root.write("sys/class/thermal/thermal_zone0/temp", "not a number\n");
  // The first zone cannot be parsed, so the reading comes from this second path: 51000 becomes
  // 51.0.
  root.write("sys/devices/virtual/thermal/thermal_zone0/temp", "51000\n");
  FakeEnv env(root.path());
  ScriptedRunner runner;
  runner.on(TOP, CommandResult{0, monitor_data("top_procps_old.txt"), ""})
      .on("free -m", CommandResult{0, "Mem: 0 0 0\n", ""});
  Record row = collect_system_stats(runner, env, [](const std::string&) { return FsUsage{0, 0}; });
  EXPECT_EQ(row["cpu_pct"], 3.1);
  EXPECT_EQ(row["cpu_temp"], 51.0);
  // Zero totals give null percentages instead of a division by zero, while disk_total_gb keeps its
  // 0.0.
  EXPECT_EQ(row["mem_pct"], nullptr);
  EXPECT_EQ(row["disk_pct"], nullptr);
  EXPECT_EQ(row["disk_total_gb"], 0.0);
}

TEST(SystemStats, UnreadableMemLineFailsTheSample) {
  // A Mem line without two numbers after the label is not skipped but throws; top gets the default
  // empty success.
  for (const char* out : {"Mem:\n", "Mem: total used\n", "Mem: 3792\n"}) {
    ScriptedRunner runner;
    runner.on("free -m", CommandResult{0, out, ""});
    FakeEnv env;
    EXPECT_THROW(collect_system_stats(runner, env), std::invalid_argument) << out;
  }
}

TEST(SystemStats, RealRootFileSystem) {
  auto usage = statvfs_usage("/");
  ASSERT_TRUE(usage);
  EXPECT_GT(usage->size_bytes, 0u);
  EXPECT_LE(usage->used_bytes, usage->size_bytes);
  // A path that does not exist yields an empty optional rather than throwing.
  EXPECT_FALSE(statvfs_usage("/no/such/directory"));
}

}  // namespace
}  // namespace wexo
