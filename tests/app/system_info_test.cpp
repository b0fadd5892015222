#include "system_info.h"

#include "admin_fixture.h"

namespace wexo::testing {
namespace {

std::string data(const std::string& name) { return read_file(std::string(WEXO_TEST_DATA) + "/system/" + name).value(); }

CommandResult ok(std::string out) { return {0, std::move(out), ""}; }
const CommandResult NOT_RUN{-1, "", "No such file or directory: 'x'"};
const CommandResult NO_DEVICE{1, "", "Device \"eth0\" does not exist.\n"};

class SystemInfoTest : public AdminFixture {};

TEST_F(SystemInfoTest, PiInfoFromDeviceTreeCpuinfoAndTools) {
  root_file("/sys/firmware/devicetree/base/model", std::string("Raspberry Pi 4 Model B Rev 1.4\0\0", 33));
  root_file("/proc/cpuinfo", data("cpuinfo_pi.txt"));
  root_file("/etc/os-release", data("os-release"));
  runner.on("ip link show eth0", NO_DEVICE)
      .on("ip link show end0", ok(data("ip_link_end0.txt")))
      .on("ip link show wlan1", NO_DEVICE)
      .on("ip link show wlan0", ok(data("ip_link_wlan0.txt")))
      .on("hostname", ok("probe-lab-01\n"))
      .on("uname -m", ok("aarch64\n"));
  auto info = get_pi_info(runner, env, {"wlan1", "wlan0"});
  std::map<std::string, std::string> expected = {
      {"model", "Raspberry Pi 4 Model B Rev 1.4"},
      {"serial", "10000000abcdef01"},
      {"eth_mac", "DC:A6:32:01:02:0A"},
      {"eth_iface", "end0"},
      {"wifi_mac", "DC:A6:32:01:02:0B"},
      {"wifi_iface", "wlan0"},
      {"hostname", "probe-lab-01"},
      {"os", "Debian GNU/Linux 12 (bookworm)"},
      {"arch", "aarch64"},
  };
  EXPECT_EQ(info, expected);
  // Host names and interface names travel as argument vectors.
  for (const auto& call : runner.calls()) EXPECT_FALSE(call.cmd.is_shell()) << call.cmd.text();
}

TEST_F(SystemInfoTest, PiInfoFallsBackAndLeavesOutWhatIsMissing) {
  root_file("/proc/device-tree/model", "Second Model\n");
  root_file("/proc/cpuinfo", data("cpuinfo_pc.txt"));
  runner.set_fallback(NOT_RUN);
  auto info = get_pi_info(runner, env, {"wlan0"});
  EXPECT_EQ(info, (std::map<std::string, std::string>{{"model", "Second Model"}}));

  std::filesystem::remove_all(env.system_path("/proc/device-tree"));
  info = get_pi_info(runner, env, {"wlan0"});
  EXPECT_EQ(info, (std::map<std::string, std::string>{{"model", "Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz"}}));

  std::filesystem::remove_all(env.system_path("/proc"));
  EXPECT_TRUE(get_pi_info(runner, env, {"wlan0"}).empty());
}

TEST_F(SystemInfoTest, ClockFacts) {
  struct Case {
    CommandResult date, status;
    std::string sys_time, sys_tz;
    bool synced;
  } cases[] = {
      {ok("2025-03-05 14:02:11 CET\n"), ok(data("timedatectl_status.txt")), "2025-03-05 14:02:11 CET", "Europe/Berlin",
       true},
      {ok("x"), ok(data("timedatectl_status_unsynced.txt")), "x", "Australia/Sydney", false},
      // A tool missing behind the shell prints nothing.
      {{127, "", "sh: 1: date: not found\n"}, {127, "", ""}, "", "UTC", false},
      {NOT_RUN, NOT_RUN, "Unknown", "UTC", false},
  };
  for (const auto& c : cases) {
    ScriptedRunner r;
    r.on("date '+%Y-%m-%d %H:%M:%S %Z'", c.date).on("timedatectl status", c.status);
    EXPECT_EQ(get_sys_time(r), c.sys_time);
    EXPECT_EQ(get_sys_tz(r), c.sys_tz);
    EXPECT_EQ(get_ntp_synced(r), c.synced);
    for (const auto& call : r.calls()) EXPECT_TRUE(call.cmd.is_shell());
  }
}

TEST_F(SystemInfoTest, NtpServerFromTimesyncdConf) {
  EXPECT_EQ(get_ntp_server(env), DEFAULT_NTP_SERVER);  // no file
  struct Case {
    std::string conf, server;
  } cases[] = {
      {data("timesyncd_commented.conf"), DEFAULT_NTP_SERVER},
      {"[Time]\nNTP=\n", ""},
      {"[Time]\n  NTP=time1.example time2.example  \nNTP=later\n", "time1.example time2.example"},
      {"[Time]\nFallbackNTP=a.example\n", DEFAULT_NTP_SERVER},
  };
  for (const auto& c : cases) {
    root_file("/etc/systemd/timesyncd.conf", c.conf);
    EXPECT_EQ(get_ntp_server(env), c.server) << c.conf;
  }
}

TEST_F(SystemInfoTest, TimezoneListAndItsFallback) {
  runner.on("timedatectl list-timezones", ok("Africa/Abidjan\n\n  Europe/Berlin  \nUTC\n"), 1)
      .on("timedatectl list-timezones", {127, "", ""}, 1)
      .on("timedatectl list-timezones", NOT_RUN, 1);
  EXPECT_EQ(get_common_timezones(runner), (std::vector<std::string>{"Africa/Abidjan", "Europe/Berlin", "UTC"}));
  EXPECT_TRUE(get_common_timezones(runner).empty());
  auto fixed = get_common_timezones(runner);
  ASSERT_EQ(fixed.size(), 17u);
  EXPECT_EQ(fixed.front(), "UTC");
  EXPECT_EQ(fixed[7], "America/New_York");
  EXPECT_EQ(fixed.back(), "Asia/Dubai");
}

TEST_F(SystemInfoTest, WiredAddress) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, CommandResult>> script;
    std::optional<std::string> ip;
  } cases[] = {
      {"eth0", {{"ip -4 addr show eth0 2>/dev/null", ok(data("ip_addr_eth0.txt"))}}, "192.168.1.20"},
      {"usb adapter", {{"ip -4 addr show e", ok("")}, {"ip -4 addr show", ok(data("ip_addr_enx.txt"))}}, "10.1.2.3"},
      {"wifi only",
       {{"ip -4 addr show e", ok("")}, {"ip -4 addr show", ok(data("ip_addr_wifi_only.txt"))}},
       std::nullopt},
      {"nothing runs", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRunner r;
    for (const auto& [prefix, result] : c.script) r.on(prefix, result);
    // Anything not scripted: the usual wired names show nothing.
    r.set_fallback(std::string(c.name) == "nothing runs" ? NOT_RUN : ok(""));
    EXPECT_EQ(get_eth_ip(r), c.ip);
  }
}

TEST_F(SystemInfoTest, WiredAddressTriesTheUsualNamesInOrder) {
  runner.on("ip -4 addr show ens3 2>/dev/null", ok("    inet 172.16.0.9/16 scope global ens3\n"));
  runner.set_fallback(ok(""));
  EXPECT_EQ(get_eth_ip(runner), "172.16.0.9");
  EXPECT_EQ(runner.texts(),
            (std::vector<std::string>{"ip -4 addr show eth0 2>/dev/null", "ip -4 addr show end0 2>/dev/null",
                                      "ip -4 addr show enp2s0 2>/dev/null", "ip -4 addr show enp3s0 2>/dev/null",
                                      "ip -4 addr show ens3 2>/dev/null"}));
}

}  // namespace
}  // namespace wexo::testing
