// One band end to end against a scripted runner on the NetworkManager path:
// every command in order, the stored row and the log lines.
#include <gtest/gtest.h>

#include "band_test.h"
#include "fake_env.h"
#include "probes.h"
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
using Strings = std::vector<std::string>;

// The four association commands, expected in this order: drop any earlier profile, add it, bring
// it up, then read the device state. The passphrase "pw-12345" never appears in these texts; the
// connection is brought up with a password file under /run instead.
const Strings ASSOCIATION = {
    "sudo nmcli connection delete wexo-HomeNet",
    "sudo nmcli connection add type wifi ifname wlan0 con-name wexo-HomeNet ssid HomeNet wifi-sec.key-mgmt wpa-psk",
    "sudo nmcli connection up wexo-HomeNet ifname wlan0 passwd-file /run/wexo/nmcli-passwd",
    "nmcli -t -f GENERAL.STATE device show wlan0"};
// Reads taken after association: the IPv4 address, the interface routes, and the link details that
// give the signal and bitrate.
const Strings FACTS = {"ip -4 addr show wlan0", "ip route show dev wlan0", "iw dev wlan0 link"};
// The routes are read again, then the default route through the gateway is deleted and added back
// with metric 50. The gateway address matches the one the route fixture yields, as the stored row
// confirms.
const Strings ROUTE = {"ip route show dev wlan0", "ip route del default via 192.168.1.1 dev wlan0 metric 50",
                       "ip route add default via 192.168.1.1 dev wlan0 metric 50"};
const std::string PING_GW = "ping -c5 -W3 -Iwlan0 192.168.1.1";
const std::string PING_EXT = "ping -c5 -W3 8.8.8.8";
const std::string SPEEDTEST = "speedtest-cli --simple --secure";
// The -w format writes status, bytes and total time separated by "|", which the probe splits into
// the curl columns.
const std::string CURL =
    "curl -o /dev/null -s -w %{http_code}|%{size_download}|%{time_total} --connect-timeout 10 --max-time 30 "
    "http://192.168.1.1/index.html";
const std::string DIG = "dig +time=5 +tries=1 @192.168.1.1 example.com A +short";

// Concatenates the blocks in the order given, so an expected command sequence can be written as
// its stages.
Strings joined(std::initializer_list<Strings> parts) {
  Strings out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A Debian probe whose tools all answer as on a healthy network.
struct Bench {
  // Stands in for the filesystem root that env reads: os-release, resolv.conf and /run all live
  // here.
  TempDir root;
  FakeEnv env;
  ScriptedRunner runner;
  DeviceStore store;
  // A copy of the stored config that each test edits before calling run_band. The store itself is
  // left unchanged.
  ConfigMap cfg;

  // store is declared after root and env, so both exist when its constructor runs. The store's
  // clock is the fake clock, so a row's ts is env time, 1'700'000'000 in the healthy test.
  Bench() : store(root.file("results.db"), [this] { return env.now(); }) {
    // A plain Debian ID, which these tests expect to take the nmcli path seen in ASSOCIATION.
    root.write("etc/os-release", "ID=debian\n");
    root.write("etc/resolv.conf", monitor_data("resolv.conf"));
    // Gives /run a place under the root, where the password file named in ASSOCIATION is kept.
    std::filesystem::create_directories(root.path() + "/run");
    env.set_root(root.path());
    // The tables must exist before get_config can read the default settings.
    store.init_db();
    cfg = store.get_config();
    cfg["curl_url"] = "http://192.168.1.1/index.html";
  }

  // The answers of a healthy network. Rules are tried in the order added, so
  // a test adds its own answers first and then these.
  void healthy() {
    // A pattern is the leading text of a command: "curl " covers any curl call. Because the first
    // matching rule wins, a rule a test adds before calling healthy() replaces the one here.
    runner.on("nmcli -t -f GENERAL.STATE", CommandResult{0, "GENERAL.STATE:100 (connected)\n", ""})
        .on("ip -4 addr show", CommandResult{0, monitor_data("ip_addr_wlan0.txt"), ""})
        .on("ip route show dev", CommandResult{0, monitor_data("ip_route_wlan0.txt"), ""})
        .on("iw dev wlan0 link", CommandResult{0, monitor_data("iw_link_24ghz.txt"), ""})
        .on(PING_GW, CommandResult{0, monitor_data("ping_all_answered.txt"), ""})
        .on(PING_EXT, CommandResult{0, monitor_data("ping_partial_loss.txt"), ""})
        .on(SPEEDTEST, CommandResult{0, monitor_data("speedtest_simple.txt"), ""})
        .on("curl ", CommandResult{0, monitor_data("curl_404.txt"), ""})
        .on("dig ", [this](const Command&) {
          env.advance(0.0125);  // the lookup takes 12.5 ms
          return CommandResult{0, monitor_data("dig_short_cname.txt"), ""};
        });
  }

  // Throws unless exactly one row was stored, so the test fails both when a band stored nothing
  // and when it stored twice.
  Record only_row() {
    auto rows = store.fetch_results();
    if (rows.size() != 1) throw std::runtime_error("expected one row, found " + std::to_string(rows.size()));
    return rows[0];
  }
};

TEST(RunBand, HealthyBandRunsEveryProbeInOrder) {
  LogCapture log;
  Bench b;
  b.healthy();
  run_band(b.runner, b.env, b.store, b.cfg, "2.4GHz", "HomeNet", "pw-12345");

  EXPECT_EQ(b.runner.texts(), joined({ASSOCIATION, FACTS, ROUTE, {PING_GW, PING_EXT, SPEEDTEST, CURL, DIG}}));
  std::vector<double> timeouts;
  for (const auto& c : b.runner.calls()) timeouts.push_back(c.timeout);
  // One timeout per call, in command order. The three association calls and the state read get 60,
  // iw link 10, the route calls 60, each ping 30, speedtest 120, curl 35 (five above its
  // --max-time 30) and dig 10. The ping value fits 4 s per packet plus 10: 5 packets give 30, 10
  // give 50.
  EXPECT_EQ(timeouts, (std::vector<double>{60, 60, 60, 60, 60, 60, 10, 60, 60, 60, 30, 30, 120, 35, 10}));
  EXPECT_EQ(b.env.sleeps, (std::vector<double>{1, 1}));  // one nmcli poll, the pause after the route

  Record row = b.only_row();
  // This is the fake clock's starting time, taken when the row is written.
  EXPECT_EQ(row["ts"], 1'700'000'000);
  EXPECT_EQ(row["band"], "2.4GHz");
  EXPECT_EQ(row["ssid"], "HomeNet");
  EXPECT_EQ(row["error"], nullptr);
  EXPECT_EQ(row["gateway_ip"], "192.168.1.1");
  EXPECT_EQ(row["dns_server"], "192.168.1.1");
  EXPECT_EQ(row["signal_dbm"], -67);
  EXPECT_EQ(row["link_quality"], 66);
  EXPECT_EQ(row["tx_bitrate"], 72.2);
  EXPECT_EQ(row["ping_gw_ms"], 2.318);
  EXPECT_EQ(row["ping_gw_loss"], 0.0);
  EXPECT_EQ(row["ping_ext_ms"], 14.603);
  // The partial-loss fixture gives 40% loss on the external ping, while the gateway fixture gives
  // 0%.
  EXPECT_EQ(row["ping_ext_loss"], 40.0);
  EXPECT_EQ(row["dl_mbps"], 93.21);
  EXPECT_EQ(row["ul_mbps"], 11.87);
  EXPECT_EQ(row["ping_st_ms"], 12.345);
  // curl reports seconds, and the probe turns them into milliseconds, so the value is compared
  // within a tolerance.
  EXPECT_NEAR(row["curl_ms"].get<double>(), 51.233, 1e-9);
  EXPECT_EQ(row["curl_bytes"], 548);
  EXPECT_EQ(row["curl_status"], 404);
  // The dig rule moves the fake clock by 0.0125 s, and the probe times the lookup on that clock:
  // 0.0125 s gives 12.5 ms.
  EXPECT_NEAR(row["dns_ms"].get<double>(), 12.5, 1e-3);
  EXPECT_EQ(row["dns_ok"], 1);

  // The exact log in order. Lines indented by two spaces are steps inside the band; the route line
  // is not indented.
  EXPECT_EQ(log.lines(), (Strings{
                             "INFO Connecting wlan0 to SSID: HomeNet",
                             "INFO   Associated to HomeNet",
                             "INFO   IP=192.168.1.23 GW=192.168.1.1 DNS=192.168.1.1",
                             "INFO   Signal: -67 dBm (66% quality), TX rate: 72.2 Mbit/s",
                             "INFO Set preferred route: default via 192.168.1.1 dev wlan0 metric 50",
                             "INFO   Ping gateway (5 packets)...",
                             "INFO   Ping 8.8.8.8 (5 packets)...",
                             "INFO   Speedtest...",
                             "INFO   Curl http://192.168.1.1/index.html...",
                             "INFO   DNS example.com via 192.168.1.1...",
                             "INFO   Done. dl=93.21 ul=11.87 ping_gw=2.318",
                         }));
}

TEST(RunBand, AssociationFailureStoresOnlyTheError) {
  LogCapture log;
  Bench b;
  // Added before healthy(), so this failing answer (exit 10) wins over any later rule for the add
  // command.
  b.runner.on("sudo nmcli connection add", CommandResult{10, "", "Error: NetworkManager is not running.\n"});
  b.healthy();
  // An SSID containing a double quote is stored and reported exactly as given.
  run_band(b.runner, b.env, b.store, b.cfg, "5GHz", "Home\"5G", "pw-12345");
  EXPECT_EQ(b.runner.texts().size(), 2u);  // delete and add only
  Record row = b.only_row();
  EXPECT_EQ(row["band"], "5GHz");
  EXPECT_EQ(row["ssid"], "Home\"5G");
  EXPECT_EQ(row["error"], "Failed to associate to Home\"5G");
  // After a failed association, no measurement column is filled.
  for (const char* column : {"gateway_ip", "dns_server", "signal_dbm", "ping_gw_ms", "ping_gw_loss", "curl_status"})
    EXPECT_EQ(row[column], nullptr) << column;
}

TEST(RunBand, NoGatewayStopsBeforeAnyPing) {
  LogCapture log;
  Bench b;
  // A route table with only the link route and no default line, so no gateway can be found.
  b.runner.on("ip route show dev", CommandResult{0, "192.168.1.0/24 proto kernel scope link src 192.168.1.23\n", ""});
  // With the not-connected fixture, no signal can be read, which produces the warning checked
  // below.
  b.runner.on("iw dev wlan0 link", CommandResult{0, monitor_data("iw_link_not_connected.txt"), ""});
  b.healthy();
  run_band(b.runner, b.env, b.store, b.cfg, "2.4GHz", "HomeNet", "pw-12345");
  // The band stops after the facts: no route change and no probe commands.
  EXPECT_EQ(b.runner.texts(), joined({ASSOCIATION, FACTS}));
  Record row = b.only_row();
  EXPECT_EQ(row["error"], "No gateway — DHCP may have failed");
  EXPECT_EQ(row["gateway_ip"], nullptr);
  // The DNS server comes from resolv.conf, not from the routes, so it is still recorded.
  EXPECT_EQ(row["dns_server"], "192.168.1.1");
  EXPECT_EQ(row["signal_dbm"], nullptr);
  EXPECT_EQ(row["link_quality"], nullptr);
  EXPECT_EQ(row["ping_gw_loss"], nullptr);
  // A missing gateway is printed as None.
  EXPECT_TRUE(log.has("INFO   IP=192.168.1.23 GW=None DNS=192.168.1.1"));
  EXPECT_TRUE(log.has("WARNING   Could not read signal strength from iw"));
}

TEST(RunBand, SpeedtestSwitch) {
  struct Case {
    const char* value;
    bool runs;
  } cases[] = {{"true", true}, {"TRUE", true}, {"True", true}, {"false", false}, {"no", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    LogCapture log;
    // A fresh bench for each case, so no rule, call or row carries over between cases.
    Bench b;
    b.cfg["speedtest_enabled"] = c.value;
    b.healthy();
    run_band(b.runner, b.env, b.store, b.cfg, "2.4GHz", "HomeNet", "pw-12345");
    auto texts = b.runner.texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), SPEEDTEST), c.runs ? 1 : 0);
    Record row = b.only_row();
    EXPECT_EQ(row["dl_mbps"].is_null(), !c.runs);
    EXPECT_EQ(row["ping_st_ms"].is_null(), !c.runs);
    EXPECT_EQ(log.has("INFO   Speedtest disabled, skipping."), !c.runs);
    // Skipped speedtest values appear as None in the closing log line.
    EXPECT_EQ(
        log.has(c.runs ? "INFO   Done. dl=93.21 ul=11.87 ping_gw=2.318" : "INFO   Done. dl=None ul=None ping_gw=2.318"),
        true);
  }
}

TEST(RunBand, NoDnsServerSkipsTheLookup) {
  // Two cases: a resolv.conf with no nameserver line, and no resolv.conf at all.
  for (const char* resolv : std::initializer_list<const char*>{"search home\n", nullptr}) {
    LogCapture log;
    Bench b;
    if (resolv)
      b.root.write("etc/resolv.conf", resolv);
    else
      std::filesystem::remove(b.root.file("etc/resolv.conf"));
    b.healthy();
    run_band(b.runner, b.env, b.store, b.cfg, "2.4GHz", "HomeNet", "pw-12345");
    auto texts = b.runner.texts();
    // curl is the last command run, so dig never ran.
    EXPECT_EQ(texts.back(), CURL);
    Record row = b.only_row();
    EXPECT_EQ(row["dns_server"], nullptr);
    EXPECT_EQ(row["dns_ms"], nullptr);
    EXPECT_EQ(row["dns_ok"], nullptr);
    EXPECT_TRUE(log.has("WARNING   No DNS server found, skipping DNS test."));
  }
}

TEST(RunBand, PingCountDrivesCountAndLimit) {
  Bench b;
  // Ten packets set both -c10 and a 50 s timeout.
  b.cfg["ping_count"] = "10";
  b.cfg["external_ip"] = "172.20.0.9";
  // Placed ahead of healthy(), so both pings get this answer instead of their own rules.
  b.runner.on("ping", CommandResult{0, monitor_data("ping_all_answered.txt"), ""});
  b.healthy();
  run_band(b.runner, b.env, b.store, b.cfg, "2.4GHz", "HomeNet", "pw-12345");
  Strings pings;
  for (const auto& c : b.runner.calls())
    if (c.cmd.argv.size() && c.cmd.argv[0] == "ping") {
      pings.push_back(c.cmd.text());
      EXPECT_EQ(c.timeout, 50);
    }
  // Any 172. address counts as private and is bound to the interface.
  EXPECT_EQ(pings, (Strings{"ping -c10 -W3 -Iwlan0 192.168.1.1", "ping -c10 -W3 -Iwlan0 172.20.0.9"}));
}

// A ping count that is not a whole number throws std::invalid_argument before any command runs,
// and no row is stored.
TEST(RunBand, PingCountNotWholeFailsWithoutRow) {
  Bench b;
  b.cfg["ping_count"] = "ten";
  EXPECT_THROW(run_band(b.runner, b.env, b.store, b.cfg, "2.4GHz", "HomeNet", "pw"), std::invalid_argument);
  EXPECT_TRUE(b.runner.calls().empty());
  EXPECT_TRUE(b.store.fetch_results().empty());
}

TEST(RunBand, RejectedValuesAreNeverRun) {
  LogCapture log;
  Bench b;
  // Three config values that each carry an extra command, for ping, curl and dig.
  b.cfg["external_ip"] = "8.8.8.8;reboot";
  b.cfg["curl_url"] = "http://x/$(reboot)";
  b.cfg["dns_host"] = "example.com reboot";
  b.healthy();
  run_band(b.runner, b.env, b.store, b.cfg, "2.4GHz", "HomeNet", "pw-12345");
  // No rejected value reaches any command text.
  for (const auto& text : b.runner.texts()) EXPECT_EQ(text.find("reboot"), std::string::npos) << text;
  Record row = b.only_row();
  EXPECT_EQ(row["ping_ext_ms"], nullptr);
  // A rejected ping host is recorded as 100% loss with no average.
  EXPECT_EQ(row["ping_ext_loss"], 100.0);
  EXPECT_EQ(row["curl_status"], nullptr);
  // A lookup the guard refused never ran: no time, and a failure.
  EXPECT_EQ(row["dns_ms"], nullptr);
  EXPECT_EQ(row["dns_ok"], 0);
  EXPECT_TRUE(log.has("WARNING test_ping: unsafe host rejected: '8.8.8.8;reboot'"));
  EXPECT_TRUE(log.has("WARNING test_curl: unsafe URL rejected: 'http://x/$(reboot)'"));
  EXPECT_TRUE(log.has("WARNING test_dns: unsafe host/server rejected: 'example.com reboot' '192.168.1.1'"));
}

TEST(RunBand, NoDefaultRouteWhenSettingTheRouteWarns) {
  LogCapture log;
  Bench b;
  // The gateway vanishes between reading the facts and setting the route.
  b.runner.on("ip route show dev", CommandResult{0, monitor_data("ip_route_wlan0.txt"), ""}, 1);
  b.runner.on("ip route show dev", CommandResult{0, "", ""});
  b.healthy();
  run_band(b.runner, b.env, b.store, b.cfg, "2.4GHz", "HomeNet", "pw-12345");
  EXPECT_TRUE(log.has("WARNING No default route found for wlan0"));
  // The pings still run against the gateway found earlier, even though setting the route only
  // warned.
  EXPECT_EQ(b.only_row()["ping_gw_loss"], 0.0);
}

// Each failure shape, including a runner timeout (-1) and output that cannot be parsed, gives no
// average and 100% loss.
TEST(Probes, PingFailureValues) {
  struct Case {
    CommandResult result;
    std::optional<double> avg;
    double loss;
  } cases[] = {
      {{1, monitor_data("ping_all_lost.txt"), ""}, std::nullopt, 100.0},
      {{2, "", "ping: unknown.invalid: Name or service not known\n"}, std::nullopt, 100.0},
      {{-1, "", "TIMEOUT"}, std::nullopt, 100.0},
      {{1, monitor_data("ping_third_lost.txt"), ""}, std::nullopt, 100.0},  // failed without "100% packet loss"
      {{0, "garbage", ""}, std::nullopt, 100.0},
  };
  for (const auto& c : cases) {
    ScriptedRunner runner;
    runner.on("ping", c.result);
    // No interface is passed, so the command has no -I.
    PingResult r = test_ping(runner, "192.0.2.1", 5);
    EXPECT_EQ(r.avg_ms, c.avg);
    EXPECT_EQ(r.loss_pct, c.loss);
    EXPECT_EQ(runner.texts(), (Strings{"ping -c5 -W3 192.0.2.1"}));  // no interface given: not bound
  }
}

TEST(Probes, SpeedtestCurlAndDnsFailures) {
  ScriptedRunner runner;
  runner.on("speedtest-cli", CommandResult{1, "", "Cannot retrieve speedtest configuration"});
  // Exit 6 with all-zero fields leaves every curl value empty, including the 000 status.
  runner.on("curl", CommandResult{6, "000|0|0.000000", ""});
  runner.on("dig", CommandResult{0, "", ""});
  FakeEnv env;
  SpeedResult s = test_speedtest(runner);
  // A failed speedtest leaves all three values empty.
  EXPECT_FALSE(s.download_mbps || s.upload_mbps || s.latency_ms);
  CurlResult c = test_curl(runner, "https://nowhere.invalid/");
  EXPECT_FALSE(c.total_ms || c.bytes || c.status);
  DnsResult d = test_dns(runner, env, "nxdomain.example", "192.0.2.53");
  EXPECT_EQ(d.elapsed_ms, 0.0);  // the fake clock did not move
  EXPECT_EQ(d.ok, 0);
  // speedtest runs through a shell, while dig runs as separate arguments, with the server prefixed
  // by @.
  EXPECT_TRUE(runner.calls()[0].cmd.is_shell());
  EXPECT_EQ(runner.calls()[2].cmd.argv,
            (Strings{"dig", "+time=5", "+tries=1", "@192.0.2.53", "nxdomain.example", "A", "+short"}));
}

}  // namespace
}  // namespace wexo
