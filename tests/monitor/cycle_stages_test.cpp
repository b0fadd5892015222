// Whole cycles with the real stages, a scripted runner and a fake clock: the
// stored rows, the log lines in order and the pauses.
#include <gtest/gtest.h>

#include "cycle.h"
#include "fake_env.h"
#include "scripted_runner.h"
#include "stage_test_support.h"
#include "stages.h"
#include "temp_dir.h"

namespace wexo {
namespace {

using testing::FakeEnv;
using testing::LogCapture;
using testing::monitor_data;
using testing::ScriptedRunner;
using testing::TempDir;
using Strings = std::vector<std::string>;

// A Raspbian probe with Debian in ID_LIKE, a 45 °C thermal reading and only the 2.4 GHz SSID
// configured.
struct Probe {
  TempDir dir;
  FakeEnv env;
  ScriptedRunner runner;
  DeviceStore store;

  Probe() : store(dir.file("results.db"), [this] { return env.now(); }) {
    dir.write("root/etc/os-release", "ID=raspbian\nID_LIKE=debian\n");
    dir.write("root/etc/resolv.conf", monitor_data("resolv.conf"));
    // Millidegrees: 45000 is logged as TEMP=45.0°C.
    dir.write("root/sys/class/thermal/thermal_zone0/temp", "45000\n");
    // The install directory, with its marker file, is the one handed to the Cycle in run().
    dir.write("install/.provisioned", "");
    std::filesystem::create_directories(dir.file("root/run"));
    env.set_root(dir.file("root"));
    store.init_db();
    // ssid_5 is empty, so the 5 GHz band is skipped by default.
    store.set_config({{"ssid_24", "HomeNet"},
                      {"pass_24", "pw-12345"},
                      {"ssid_5", ""},
                      {"curl_url", "http://192.168.1.1/"},
                      {"ota_checked_ts", "9999999999"}});
  }
  // Unlike band_flow_test.cpp, every ping and every dig gets the same answer here, whatever the
  // target.
  void healthy() {
    runner.on("top -bn1", CommandResult{0, monitor_data("top_procps_ng.txt"), ""})
        .on("free -m", CommandResult{0, monitor_data("free_m.txt"), ""})
        .on("iw dev wlan0 scan", CommandResult{0, monitor_data("iw_scan.txt"), ""})
        .on("nmcli -t -f GENERAL.STATE", CommandResult{0, "GENERAL.STATE:100 (connected)\n", ""})
        .on("ip -4 addr show", CommandResult{0, monitor_data("ip_addr_wlan0.txt"), ""})
        .on("ip route show dev", CommandResult{0, monitor_data("ip_route_wlan0.txt"), ""})
        .on("iw dev wlan0 link", CommandResult{0, monitor_data("iw_link_24ghz.txt"), ""})
        .on("ping", CommandResult{0, monitor_data("ping_all_answered.txt"), ""})
        .on("speedtest-cli", CommandResult{0, monitor_data("speedtest_simple.txt"), ""})
        .on("curl ", CommandResult{0, monitor_data("curl_ok.txt"), ""})
        .on("dig ", CommandResult{0, "93.184.216.34\n", ""})
        .on("nmcli -t -f NAME connection show", CommandResult{0, "wexo-HomeNet\n", ""});
  }
  // A fresh Cycle over the measuring stages, with disk usage fixed at 8 GB used of 32 GB, which is
  // logged as DISK=25.0%.
  int run() {
    Cycle cycle(env, store, dir.file("install"), measuring_stages(runner, env, store, [](const std::string&) {
                  return FsUsage{32'000'000'000ULL, 8'000'000'000ULL};
                }));
    return cycle.run();
  }
  // The table name is pasted into the SQL, so callers pass only literal table names.
  int64_t count(const char* table) {
    SQLite::Database db = store.get_conn();
    return db.execAndGet(std::string("SELECT COUNT(*) FROM ") + table).getInt64();
  }
};

TEST(CycleStages, OneBandCycleStoresEveryRowWithTheLogLines) {
  LogCapture log;
  Probe p;
  p.healthy();
  EXPECT_EQ(p.run(), 0);

  EXPECT_EQ(p.count("system_stats"), 1);
  // One spectrum row per network in the scan fixture: seven.
  EXPECT_EQ(p.count("spectrum_scan"), 7);
  EXPECT_EQ(p.count("results"), 1);
  auto spectrum = p.store.fetch_latest_spectrum();
  ASSERT_FALSE(spectrum.empty());
  // Spectrum rows carry the fake clock's time, the same as the band row.
  EXPECT_EQ(spectrum[0]["ts"], 1'700'000'000);

  EXPECT_EQ(log.lines(), (Strings{
                             "INFO === Collecting system stats ===",
                             "INFO   System: CPU=2.3% MEM=26.7% DISK=25.0% TEMP=45.0°C",
                             "INFO === Spectrum scan ===",
                             "INFO   Spectrum: found 7 networks",
                             "INFO === Starting 2.4GHz (HomeNet) ===",
                             "INFO Connecting wlan0 to SSID: HomeNet",
                             "INFO   Associated to HomeNet",
                             "INFO   IP=192.168.1.23 GW=192.168.1.1 DNS=192.168.1.1",
                             "INFO   Signal: -67 dBm (66% quality), TX rate: 72.2 Mbit/s",
                             "INFO Set preferred route: default via 192.168.1.1 dev wlan0 metric 50",
                             "INFO   Ping gateway (5 packets)...",
                             "INFO   Ping 8.8.8.8 (5 packets)...",
                             "INFO   Speedtest...",
                             "INFO   Curl http://192.168.1.1/...",
                             "INFO   DNS example.com via 192.168.1.1...",
                             "INFO   Done. dl=93.21 ul=11.87 ping_gw=2.318",
                             "INFO Skipping 5GHz: no SSID configured.",
                             "INFO === All bands complete ===",
                             "INFO System wpa_supplicant restored",
                         }));
  // nmcli poll 1 s, route 1 s, band 5 s, restore 1 s.
  EXPECT_EQ(p.env.sleeps, (std::vector<double>{1, 1, 5, 1}));
  auto texts = p.runner.texts();
  // The CPU reading is the first command, run as a shell pipeline.
  EXPECT_EQ(texts.front(), "top -bn1 | grep 'Cpu(s)'");
  // The last command, after restoring the network, renews the lease on eth0.
  EXPECT_EQ(texts.back(), "dhcpcd -n eth0 2>/dev/null || true");
}

TEST(CycleStages, FailingStagesAreLoggedAndTheCycleGoesOn) {
  LogCapture log;
  Probe p;
  // Memory output with no numbers makes the stats stage fail, so no system_stats row is stored.
  p.runner.on("free -m", CommandResult{0, "Mem: lots\n", ""});
  // A BSS whose signal cannot be parsed makes the scan stage fail, so no spectrum rows are stored.
  p.runner.on("iw dev wlan0 scan", CommandResult{0, "BSS 01:02:03:04:05:06\n\tsignal: -.-.- dBm\n", ""});
  // Throwing from pkill makes the restore fail. That failure is logged as a warning, and run()
  // still returns 0.
  p.runner.on("pkill", [](const Command&) -> CommandResult { throw std::runtime_error("process table unreadable"); });
  p.healthy();
  EXPECT_EQ(p.run(), 0);
  EXPECT_EQ(p.count("system_stats"), 0);
  EXPECT_EQ(p.count("spectrum_scan"), 0);
  EXPECT_EQ(p.count("results"), 1);
  EXPECT_EQ(log.starting("ERROR System stats error: ").size(), 1u);
  EXPECT_EQ(log.starting("ERROR Spectrum scan error: ").size(), 1u);
  EXPECT_TRUE(log.has("WARNING Could not restore wpa_supplicant: process table unreadable"));
  EXPECT_TRUE(log.has("INFO === All bands complete ==="));
}

TEST(CycleStages, BadInterfaceNameRunsNoWifiCommand) {
  LogCapture log;
  Probe p;
  // An interface name carrying a command, with both bands configured.
  p.store.set_config({{"iface", "wlan0;reboot"}, {"ssid_5", "Home5"}});
  p.healthy();
  EXPECT_EQ(p.run(), 0);
  for (const auto& text : p.runner.texts()) EXPECT_EQ(text.find("reboot"), std::string::npos) << text;
  EXPECT_TRUE(log.has("WARNING Spectrum scan: unsafe interface name rejected: 'wlan0;reboot'"));
  // One rejection per band, since ssid_5 is set here.
  EXPECT_EQ(log.starting("WARNING wpa_connect: unsafe interface name rejected: 'wlan0;reboot'").size(), 2u);
  auto rows = p.store.fetch_results();
  ASSERT_EQ(rows.size(), 2u);
  // Each band fails association and stores only the error.
  for (const auto& row : rows) EXPECT_EQ(row["error"], "Failed to associate to " + row["ssid"].get<std::string>());
  // No nmcli poll or route pause happens, only each band's 5 s pause and the restore's 1 s.
  EXPECT_EQ(p.env.sleeps, (std::vector<double>{5, 5, 1}));
}

TEST(CycleStages, NoBandTestedStillRestoresTheNetwork) {
  LogCapture log;
  Probe p;
  // With no SSIDs, no band runs, but the cycle still closes and restores.
  p.store.set_config({{"ssid_24", ""}, {"ssid_5", ""}});
  p.healthy();
  EXPECT_EQ(p.run(), 0);
  EXPECT_EQ(p.count("results"), 0);
  auto lines = log.lines();
  EXPECT_EQ(Strings(lines.end() - 4, lines.end()),
            (Strings{"INFO Skipping 2.4GHz: no SSID configured.", "INFO Skipping 5GHz: no SSID configured.",
                     "INFO === All bands complete ===", "INFO System wpa_supplicant restored"}));
  EXPECT_EQ(p.env.sleeps, (std::vector<double>{1}));  // only the restore's pause
}

TEST(CycleStages, GarbageToolOutputNeverStopsTheCycle) {
  // Empty text, control bytes, invalid UTF-8, empty fields, a 100000-character run, and
  // half-formed top, free and ping output.
  const std::string junk[] = {"",
                              "\x01\x02\x03",
                              "\xff\xfe\xc3 not UTF-8 \xed\xa0\x80\nBSS 01:02:03:04:05:06(on\nSSID: \xff",
                              "BSS \nSSID:\nfreq:\nsignal:\n",
                              std::string(100000, '%'),
                              "%Cpu(s): . us\nMem:\n",
                              "rtt min/avg/max/mdev = ///\n% packet loss"};
  for (const auto& out : junk) {
    LogCapture log;
    Probe p;
    // Every command gets the junk on both stdout and stderr, since healthy() is not called.
    p.runner.set_fallback(CommandResult{0, out, out});
    EXPECT_EQ(p.run(), 0);
    EXPECT_TRUE(log.has("INFO === All bands complete ==="));
    EXPECT_TRUE(log.has("INFO System wpa_supplicant restored"));
    // The 2.4 GHz band still stores its one row.
    EXPECT_EQ(p.count("results"), 1);
    // Whatever was stored can be served as JSON text.
    for (const auto& row : p.store.fetch_latest_spectrum()) EXPECT_NO_THROW(row.dump());
    for (const auto& row : p.store.fetch_results()) EXPECT_NO_THROW(row.dump());
  }
}

}  // namespace
}  // namespace wexo
