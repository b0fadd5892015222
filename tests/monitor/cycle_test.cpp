// The cycle driver with injected stages, a fake clock and a real store.
#include "cycle.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fake_env.h"
#include "file_lock.h"
#include "logging.h"
#include "paths.h"
#include "temp_dir.h"

namespace wexo {
namespace {

using testing::FakeEnv;
using testing::TempDir;

// Reads the file line by line with newlines removed. A file that cannot be opened gives an empty
// vector, because the stream starts failed and the loop never runs.
std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The message part of a log line: after the date, time and level word.
std::string message_of(const std::string& line) {
  // Finds the third space, which ends the level word, by chaining three searches. For "2025-03-01
  // 14:05:09,123 INFO Setup not complete" it stops after "INFO" and returns "Setup not complete".
  // When the outermost search finds nothing, the whole line is returned.
  size_t level_end = line.find(' ', line.find(' ', line.find(' ') + 1) + 1);
  return level_end == std::string::npos ? line : line.substr(level_end + 1);
}

// Returns the text between the second and third spaces. For "2025-03-01 14:05:09,123 WARNING OTA
// check error: x" that is "WARNING".
std::string level_of(const std::string& line) {
  size_t a = line.find(' ', line.find(' ') + 1);
  size_t b = line.find(' ', a + 1);
  return line.substr(a + 1, b - a - 1);
}

// Each test gets its own temporary directory, fake clock and store, plus a shared calls list that
// the recording stages append to. SetUp sends the log to monitor.log in that directory, and
// TearDown points logging back at standard error so later tests no longer write to this fixture's
// file.
class CycleTest : public ::testing::Test {
 protected:
  void SetUp() override { setup_logging(dir.file("monitor.log")); }
  void TearDown() override { setup_stderr_logging(); }

  // Creates the empty .provisioned flag in the install directory. The cycle's setup gate looks for
  // it. A real configured SSID also passes the gate, as RealSsidWithoutFlagFilePassesTheGate
  // shows.
  void provision() { dir.write(".provisioned", ""); }
  // init_db comes first so the config table exists before set_config writes to it.
  void configure(const ConfigMap& values) {
    store.init_db();
    store.set_config(values);
  }

  // Stages that record what they were asked, in order.
  CycleStages recording_stages() {
    CycleStages s;
    // Returns one stats record stamped with the fake clock. The provisioned test expects the cycle
    // to store exactly this one row.
    s.collect_system_stats = [this] {
      calls.push_back("stats");
      return Record{{"ts", env.now()}, {"cpu_pct", 5.0}};
    };
    // Records the interface and our SSIDs in std::set order, which is sorted. So {"MyNetwork",
    // "Five"} is recorded as "[Five][MyNetwork]".
    s.collect_spectrum = [this](const std::string& iface, const std::set<std::string>& ours) {
      std::string names;
      for (auto& o : ours) names += "[" + o + "]";
      calls.push_back("spectrum " + iface + " " + names);
      return std::vector<Record>{{{"ts", env.now()}, {"ssid", "n"}, {"security", "Open"}}};
    };
    // Records label, SSID and password separated by spaces. An empty password therefore leaves a
    // trailing space, as in "band 2.4GHz Home ".
    s.run_band = [this](const ConfigMap&, const std::string& label, const std::string& ssid, const std::string& pass) {
      calls.push_back("band " + label + " " + ssid + " " + pass);
    };
    s.restore_networking = [this] { calls.push_back("restore"); };
    s.send_to_collector = [this](const ConfigMap&, int64_t ts) { calls.push_back("send " + std::to_string(ts)); };
    s.self_ingest = [this](const ConfigMap&, int64_t ts) { calls.push_back("ingest " + std::to_string(ts)); };
    // Reports an available update with remote version 1.2.0, so the auto-install branch can be
    // reached when ota_auto_update allows it.
    s.check_for_updates = [this] {
      calls.push_back("check");
      return nlohmann::json{{"status", "update_available"}, {"remote_version", "1.2.0"}, {"update_available", true}};
    };
    // A successful install whose message the cycle logs as "Auto-update: Installed 1.2.0".
    s.download_and_install = [this] {
      calls.push_back("install");
      return InstallResult{true, "Installed 1.2.0", {}};
    };
    return s;
  }

  // Log messages with the date, time and level stripped, in file order.
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (auto& l : read_lines(dir.file("monitor.log"))) out.push_back(message_of(l));
    return out;
  }
  // True only when a whole message matches exactly, not a substring.
  bool logged(const std::string& message) {
    auto m = messages();
    return std::find(m.begin(), m.end(), message) != m.end();
  }

  TempDir dir;
  FakeEnv env;
  // Declared after dir and env, so both exist when the store is built. The clock lambda makes
  // stored timestamps follow the fake clock.
  DeviceStore store{dir.file("results.db"), [this] { return env.now(); }};
  std::vector<std::string> calls;
};

// None of these SSID values passes the gate, including the padded " MyNetwork\t". Each value gets
// a fresh directory, log and store, so the single-line check sees only that value's run.
TEST_F(CycleTest, UnprovisionedDeviceOnlyLogsTheGateLine) {
  for (std::string ssid : {"MyNetwork", "SSID", "", "   ", " MyNetwork\t"}) {
    TempDir fresh;
    setup_logging(fresh.file("monitor.log"));
    // No clock is passed here, unlike the fixture's store.
    DeviceStore s(fresh.file("results.db"));
    {
      // A store that only has the configuration table, as the console leaves it
      // before setup is done.
      SQLite::Database db = s.get_conn();
      // Only the config table exists, so the later sqlite_master count of 1 shows that the gated
      // run did not create the rest of the schema.
      db.exec("CREATE TABLE config (key TEXT PRIMARY KEY, value TEXT)");
    }
    s.set_config({{"ssid_24", ssid}});
    CycleStages stages = recording_stages();
    Cycle cycle(env, s, fresh.path(), stages);
    // A gated run still exits with status 0.
    EXPECT_EQ(cycle.run(), 0);
    auto lines = read_lines(fresh.file("monitor.log"));
    ASSERT_EQ(lines.size(), 1u) << "ssid '" << ssid << "'";
    EXPECT_EQ(message_of(lines[0]), "Setup not complete — skipping monitor run");
    EXPECT_EQ(level_of(lines[0]), "INFO");
    SQLite::Database db = s.get_conn();
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'").getInt(), 1);
    // Exactly one config row, the one written by set_config, so the gate wrote no config of its
    // own.
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM config").getInt(), 1);
  }
  // The check covers all five values, because calls is never cleared inside the loop.
  EXPECT_TRUE(calls.empty());
}

// With no flag, no config and no database file, the run must not create results.db at all.
TEST_F(CycleTest, UnprovisionedWithoutStoreCreatesNothing) {
  Cycle cycle(env, store, dir.path(), recording_stages());
  EXPECT_EQ(cycle.run(), 0);
  EXPECT_FALSE(file_exists(store.path()));
  EXPECT_EQ(messages(), std::vector<std::string>{"Setup not complete — skipping monitor run"});
  EXPECT_TRUE(calls.empty());
}

// "Home" passes the gate without the flag file. The missing pass_24 reaches run_band as an empty
// password.
TEST_F(CycleTest, RealSsidWithoutFlagFilePassesTheGate) {
  configure({{"ssid_24", "Home"}, {"ssid_5", ""}});
  Cycle cycle(env, store, dir.path(), recording_stages());
  EXPECT_EQ(cycle.run(), 0);
  EXPECT_FALSE(logged("Setup not complete — skipping monitor run"));
  EXPECT_NE(std::find(calls.begin(), calls.end(), "band 2.4GHz Home "), calls.end());
}

// The empty ota_checked_ts counts as never checked, so the update check runs first.
// .collector_mode enables the self-ingest stage that NoSelfIngestOutsideCollectorMode shows is
// otherwise skipped.
TEST_F(CycleTest, ProvisionedCycleRunsEveryStageInOrder) {
  provision();
  configure({{"ssid_24", "MyNetwork"}, {"pass_24", "pw24"}, {"ssid_5", "Five"}, {"pass_5", "pw5"},
             {"ota_checked_ts", ""}});
  dir.write(".collector_mode", "");
  Cycle cycle(env, store, dir.path(), recording_stages());
  ASSERT_EQ(cycle.run(), 0);
  // Both send and ingest must receive the same run_start_ts.
  std::string ts = std::to_string(cycle.run_start_ts());
  // No iface key is configured, and the spectrum stage is asked for wlan0. Bands run 2.4GHz before
  // 5GHz, then networking is restored, then results are sent.
  EXPECT_EQ(calls, (std::vector<std::string>{"check", "stats", "spectrum wlan0 [Five][MyNetwork]",
                                             "band 2.4GHz MyNetwork pw24", "band 5GHz Five pw5", "restore",
                                             "send " + ts, "ingest " + ts}));
  // The boolean update_available is printed as "True", matching fmt_value below.
  EXPECT_EQ(messages(), (std::vector<std::string>{"OTA check: update_available — remote=1.2.0 available=True",
                                                  "=== Collecting system stats ===", "=== Spectrum scan ===",
                                                  "=== Starting 2.4GHz (MyNetwork) ===",
                                                  "=== Starting 5GHz (Five) ===", "=== All bands complete ==="}));
  // One 5-second pause per band that actually ran. BandWithoutSsidIsSkippedWithoutPause shows a
  // skipped band adds none.
  EXPECT_EQ(env.sleeps, (std::vector<double>{5, 5}));
  // The cycle stores what the stats and spectrum stages return.
  EXPECT_EQ(store.fetch_system_stats().size(), 1u);
  EXPECT_EQ(store.fetch_latest_spectrum().size(), 1u);
}

TEST_F(CycleTest, LogLinesHaveTheDateTimeMillisecondsLevelFormat) {
  provision();
  configure({{"ssid_24", "Home"}, {"ssid_5", ""}});
  Cycle(env, store, dir.path(), recording_stages()).run();
  auto lines = read_lines(dir.file("monitor.log"));
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) {
    // 24 is the length of the fixed prefix "YYYY-MM-DD HH:MM:SS,mmm " including the space before
    // the level.
    ASSERT_GE(line.size(), 24u);
    // 2025-03-01 14:05:09,123 INFO ...
    EXPECT_EQ(line[4], '-');
    EXPECT_EQ(line[7], '-');
    EXPECT_EQ(line[10], ' ');
    EXPECT_EQ(line[13], ':');
    EXPECT_EQ(line[16], ':');
    EXPECT_EQ(line[19], ',');
    // Index 22 is the last of the three millisecond digits at positions 20 to 22.
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[22])));
    EXPECT_EQ(line[23], ' ');
    // Every line's level must be one of these three words.
    EXPECT_TRUE(level_of(line) == "INFO" || level_of(line) == "WARNING" || level_of(line) == "ERROR") << line;
  }
}

TEST_F(CycleTest, BandWithoutSsidIsSkippedWithoutPause) {
  provision();
  configure({{"ssid_24", "Home"}, {"ssid_5", ""}});
  Cycle(env, store, dir.path(), recording_stages()).run();
  // An empty ssid_5 produces this INFO line instead of a band run.
  EXPECT_TRUE(logged("Skipping 5GHz: no SSID configured."));
  EXPECT_EQ(env.sleeps, std::vector<double>{5});
  // rfind(prefix, 0) == 0 is a starts-with test, so exactly one band call was made.
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](auto& c) { return c.rfind("band ", 0) == 0; }), 1);
}

// Each stage's failure is logged as its own line and the next stage runs.
TEST_F(CycleTest, StageFailuresAreContained) {
  // traced marks the cases where the failure line is followed by an ERROR line carrying the
  // exception text.
  struct Case {
    const char* stage;
    std::string line;
    const char* level;
    bool traced;
  } cases[] = {
      {"check", "OTA check error: boom", "WARNING", false},
      {"stats", "System stats error: boom", "ERROR", true},
      {"spectrum", "Spectrum scan error: boom", "ERROR", true},
      {"band", "Unexpected error during 2.4GHz: boom", "ERROR", true},
      {"send", "Collector send failed: boom", "WARNING", false},
      {"ingest", "Self-ingest failed: boom", "WARNING", false},
  };
  // Each case runs in a fresh directory with its own clock and store, so log lines and sleeps from
  // different cases never mix.
  for (const auto& c : cases) {
    TempDir fresh;
    setup_logging(fresh.file("monitor.log"));
    fresh.write(".provisioned", "");
    fresh.write(".collector_mode", "");
    FakeEnv clock;
    DeviceStore s(fresh.file("results.db"), [&clock] { return clock.now(); });
    s.init_db();
    s.set_config({{"ssid_24", "A"}, {"ssid_5", "B"}});
    // calls is a fixture member shared across iterations, so it is emptied before each case.
    calls.clear();
    CycleStages stages = recording_stages();
    auto boom = [] { throw std::runtime_error("boom"); };
    std::string stage = c.stage;
    // The statements after boom() are never reached. They only give each lambda the return type
    // its stage slot expects.
    if (stage == "check") stages.check_for_updates = [&]() -> nlohmann::json { boom(); return {}; };
    if (stage == "stats") stages.collect_system_stats = [&]() -> Record { boom(); return {}; };
    if (stage == "spectrum")
      stages.collect_spectrum = [&](auto&, auto&) -> std::vector<Record> { boom(); return {}; };
    if (stage == "band")
      stages.run_band = [&](const ConfigMap&, const std::string& label, const std::string&, const std::string&) {
        calls.push_back("band " + label);
        if (label == "2.4GHz") boom();
      };
    if (stage == "send") stages.send_to_collector = [&](auto&, int64_t) { boom(); };
    if (stage == "ingest") stages.self_ingest = [&](auto&, int64_t) { boom(); };

    Cycle cycle(clock, s, fresh.path(), stages);
    EXPECT_EQ(cycle.run(), 0) << c.stage;
    auto lines = read_lines(fresh.file("monitor.log"));
    auto it = std::find_if(lines.begin(), lines.end(), [&](auto& l) { return message_of(l) == c.line; });
    ASSERT_NE(it, lines.end()) << c.line;
    EXPECT_EQ(level_of(*it), c.level) << c.line;
    // For traced cases the line right after the failure message is an ERROR containing "boom".
    if (c.traced) {
      ASSERT_NE(it + 1, lines.end());
      EXPECT_EQ(level_of(*(it + 1)), "ERROR");
      EXPECT_NE((it + 1)->find("boom"), std::string::npos);
    }
    // Everything after the failing stage still ran.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "restore"), calls.end()) << c.stage;
    if (stage == "band") {
      EXPECT_NE(std::find(calls.begin(), calls.end(), "band 5GHz"), calls.end());
      // Both band pauses still happen even though the first band threw.
      EXPECT_EQ(clock.sleeps, (std::vector<double>{5, 5}));
    }
    // A failed stats stage leaves no stats row in the store.
    if (stage == "stats") EXPECT_TRUE(s.fetch_system_stats().empty());
    // Self-ingest still runs after every other failure, including a failed collector send.
    if (stage != "ingest")
      EXPECT_NE(std::find_if(calls.begin(), calls.end(), [](auto& x) { return x.rfind("ingest", 0) == 0; }),
                calls.end())
          << c.stage;
  }
}

// The check runs when the stamp is absent, empty or more than 3600 seconds old. At exactly 3600
// seconds it is skipped, and a fractional stamp 10.5 seconds old is also skipped. Install happens
// only when ota_auto_update is exactly "true", so "True" and "false" do not install.
TEST_F(CycleTest, UpdateCheckIsHourlyAndAutoInstallNeedsExactTrue) {
  struct Case {
    std::string checked;  // "absent" leaves the key out
    std::string auto_update;
    bool checks;
    bool installs;
  } cases[] = {
      {"absent", "true", true, true},
      {"", "true", true, true},
      {"OLD", "false", true, false},
      {"OLD", "True", true, false},
      {"OLD", "true", true, true},
      {"EXACT", "true", false, false},
      {"RECENT", "true", false, false},
  };
  for (const auto& c : cases) {
    TempDir fresh;
    setup_logging(fresh.file("monitor.log"));
    fresh.write(".provisioned", "");
    FakeEnv clock;
    DeviceStore s(fresh.file("results.db"), [&clock] { return clock.now(); });
    s.init_db();
    ConfigMap config{{"ssid_24", "A"}, {"ssid_5", ""}, {"ota_auto_update", c.auto_update}};
    // 3601 seconds before now is one second past the hourly limit.
    if (c.checked == "OLD") config["ota_checked_ts"] = std::to_string(clock.now() - 3601);
    else if (c.checked == "EXACT") config["ota_checked_ts"] = std::to_string(clock.now() - 3600);
    else if (c.checked == "RECENT") config["ota_checked_ts"] = std::to_string(clock.now() - 10) + ".5";
    else if (c.checked == "") config["ota_checked_ts"] = "";
    s.set_config(config);
    calls.clear();
    Cycle(clock, s, fresh.path(), recording_stages()).run();
    bool checked = std::find(calls.begin(), calls.end(), "check") != calls.end();
    bool installed = std::find(calls.begin(), calls.end(), "install") != calls.end();
    EXPECT_EQ(checked, c.checks) << c.checked << " " << c.auto_update;
    EXPECT_EQ(installed, c.installs) << c.checked << " " << c.auto_update;
    // An install is announced first, then its result message is logged.
    if (c.installs) {
      auto lines = read_lines(fresh.file("monitor.log"));
      std::vector<std::string> m;
      for (auto& l : lines) m.push_back(message_of(l));
      EXPECT_NE(std::find(m.begin(), m.end(), "Auto-update enabled — installing update"), m.end());
      EXPECT_NE(std::find(m.begin(), m.end(), "Auto-update: Installed 1.2.0"), m.end());
    }
  }
}

TEST_F(CycleTest, NonNumericCheckStampAndFailedCheckResult) {
  provision();
  // A stamp that is not a number makes the first log line an OTA check warning. The check stage is
  // not called, but the cycle goes on to collect stats.
  configure({{"ssid_24", "A"}, {"ssid_5", ""}, {"ota_checked_ts", "yesterday"}});
  Cycle(env, store, dir.path(), recording_stages()).run();
  auto lines = read_lines(dir.file("monitor.log"));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(message_of(lines[0]).rfind("OTA check error: ", 0), 0u);
  EXPECT_EQ(level_of(lines[0]), "WARNING");
  EXPECT_EQ(std::find(calls.begin(), calls.end(), "check"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "stats"), calls.end());

  TempDir other;
  setup_logging(other.file("monitor.log"));
  other.write(".provisioned", "");
  DeviceStore s(other.file("results.db"));
  s.init_db();
  s.set_config({{"ssid_24", "A"}, {"ssid_5", ""}});
  CycleStages stages = recording_stages();
  // A failed check with a null remote version. Both the remote and available fields then print as
  // ABSENT_WORD.
  stages.check_for_updates = [] { return nlohmann::json{{"status", "error"}, {"remote_version", nullptr}}; };
  Cycle(env, s, other.path(), stages).run();
  EXPECT_EQ(message_of(read_lines(other.file("monitor.log"))[0]),
            std::string("OTA check: error — remote=") + ABSENT_WORD + " available=" + ABSENT_WORD);
}

TEST_F(CycleTest, EmptySpectrumLeavesStoredScans) {
  provision();
  configure({{"ssid_24", "A"}, {"ssid_5", ""}});
  // A stored scan at ts 100 that an empty new scan must not remove.
  store.insert_spectrum_scan({{{"ts", 100}, {"ssid", "kept"}}});
  CycleStages stages = recording_stages();
  stages.collect_spectrum = [](auto&, auto&) { return std::vector<Record>{}; };
  Cycle(env, store, dir.path(), stages).run();
  auto latest = store.fetch_latest_spectrum();
  ASSERT_EQ(latest.size(), 1u);
  EXPECT_EQ(latest[0]["ssid"], "kept");
}

TEST_F(CycleTest, NoSelfIngestOutsideCollectorMode) {
  provision();
  configure({{"ssid_24", "A"}, {"ssid_5", ""}});
  Cycle(env, store, dir.path(), recording_stages()).run();
  // Without the .collector_mode flag no ingest call is made.
  EXPECT_EQ(std::find_if(calls.begin(), calls.end(), [](auto& c) { return c.rfind("ingest", 0) == 0; }), calls.end());
}

TEST_F(CycleTest, SecondCycleGivesUpWhileOneRuns) {
  provision();
  configure({{"ssid_24", "A"}});
  // The test holds .monitor.lock itself, standing in for a cycle that is already running.
  FileLock running(dir.file(".monitor.lock"), FileLock::Mode::Try);
  ASSERT_TRUE(running.held());
  FileLock second(dir.file(".monitor.lock"), FileLock::Mode::Try);
  EXPECT_FALSE(second.held());  // flock excludes a second open file description

  Cycle cycle(env, store, dir.path(), recording_stages());
  EXPECT_EQ(cycle.run(), 0);
  EXPECT_TRUE(calls.empty());
  // The cycle logs only this line, calls no stage and still exits 0.
  EXPECT_EQ(messages(), std::vector<std::string>{"Another test cycle is still running — skipping this run"});
}

TEST_F(CycleTest, UnusableStoreStopsTheProgramWithAnError) {
  provision();
  // Text long enough that SQLite rejects it as a database, so the store cannot be opened after the
  // gate is passed.
  dir.write("results.db", "this is not a database, just text that is long enough to not look like one");
  Cycle cycle(env, store, dir.path(), recording_stages());
  // Unlike the gated and locked cases, an unusable store gives a non-zero exit status before any
  // stage runs.
  EXPECT_NE(cycle.run(), 0);
  EXPECT_TRUE(calls.empty());
}

TEST(LogValueTest, ValuesPrintAsTheLogExpects) {
  // Whole doubles keep ".0", other doubles print without padding, booleans print as True/False,
  // and an empty optional prints as ABSENT_WORD.
  EXPECT_EQ(fmt_value(100.0), "100.0");
  EXPECT_EQ(fmt_value(0.1), "0.1");
  EXPECT_EQ(fmt_value(33.3333), "33.3333");
  EXPECT_EQ(fmt_value(-67.0), "-67.0");
  EXPECT_EQ(fmt_value(true), "True");
  EXPECT_EQ(fmt_value(false), "False");
  EXPECT_EQ(fmt_value(std::optional<double>()), ABSENT_WORD);
  EXPECT_EQ(fmt_value(std::optional<double>(2.5)), "2.5");
}

}  // namespace
}  // namespace wexo
