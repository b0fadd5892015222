// The settings page, the system page and the power actions through a real
// console process on 127.0.0.1: form posts, redirects, flash messages on the
// next page, the store, the files of the fixture root and the commands the
// console would have run.
#include <gtest/gtest.h>

#include "console_process.h"
#include "device_store.h"
#include "password.h"

namespace wexo::testing {
namespace {

// Expected flash texts in the form flashes_after returns: category, ": ", then the message with
// HTML escapes undone.
const std::string SAVED = "success: Settings saved.";
const std::string HOST_MSG = "error: External IP/host contains invalid characters.";
const std::string URL_MSG = "error: Webpage URL must start with http:// or https://.";
const std::string INTERVAL_MSG = "error: Test interval must be a whole number of minutes from 1 to 60.";
const std::string PING_MSG = "error: Ping count must be a whole number from 1 to 100.";
const std::string DEMO = "error: Disabled in the public demo.";

// Each test owns a fresh ConsoleProcess, with its own temp tree, store, fixture root and port,
// logged in before the body runs.
class AdminE2E : public ::testing::Test {
 protected:
  void SetUp() override { console.log_in(); }
  // Opens the console's store file anew on each call, so the map reflects what the console process
  // wrote up to that moment.
  ConfigMap config() { return DeviceStore(console.db()).get_config(); }
  ConsoleProcess console;
};

// Each case posts one form and checks the redirect back to /settings, the exact flash list and the
// store; the cases sit at the rules' edges: 253 vs 254 host characters, a bracketed IPv6 address,
// a ';' that also blocks the ssid_24 of the same post, URLs without a host or with '&', and
// non-numeric or non-positive numbers.
TEST_F(AdminE2E, SettingsPostsAtTheRulesEdges) {
  struct Case {
    httplib::Params form;
    std::vector<std::string> flashes;
  } cases[] = {
      {{{"external_ip", std::string(253, 'h')}}, {SAVED}},
      {{{"external_ip", std::string(254, 'h')}}, {HOST_MSG}},
      {{{"external_ip", "[2001:db8::1]"}}, {SAVED}},
      {{{"external_ip", "1.1.1.1;reboot"}, {"ssid_24", "NotSaved"}}, {HOST_MSG}},
      {{{"curl_url", "ftp://example.com/"}}, {URL_MSG}},
      {{{"curl_url", "http://"}}, {URL_MSG}},
      {{{"curl_url", "http://example.com/?a=1&b=2"}}, {URL_MSG}},
      {{{"curl_url", "https://example.com/ok"}}, {SAVED}},
      {{{"interval_min", "0"}}, {INTERVAL_MSG}},
      {{{"interval_min", "-3"}}, {INTERVAL_MSG}},
      {{{"interval_min", "abc"}}, {INTERVAL_MSG}},
      {{{"ping_count", "ten"}}, {PING_MSG}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form.begin()->first + "=" + c.form.begin()->second);
    ConfigMap before = config();
    auto res = console.post("/settings", c.form);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->get_header_value("Location"), "/settings");
    EXPECT_EQ(console.flashes_after(res), c.flashes);
    ConfigMap after = config();
    // A saved post must read back every posted key exactly as sent; a refused one must leave the
    // whole map equal to the one read before, which also catches partial saves.
    if (c.flashes == std::vector<std::string>{SAVED})
      for (const auto& [k, v] : c.form) EXPECT_EQ(after[k], v);
    else
      EXPECT_EQ(after, before);
  }
  // None of the refused posts touched the schedule.
  EXPECT_EQ(console.root_file("/etc/cron.d/wexo"),
            "*/5 * * * * root " + console.prog + "/monitor >> " + console.prog + "/cron.log 2>&1\n");
}

// First an accepted interval rewrites the cron line; then blank or whitespace-only values for text
// and password fields count as "keep", so the save succeeds without changing the config or the
// schedule.
TEST_F(AdminE2E, IntervalRewritesTheCronLineAndEmptyFieldsKeepValues) {
  auto res = console.post("/settings", {{"interval_min", "10"}});
  EXPECT_EQ(console.flashes_after(res), std::vector<std::string>{SAVED});
  const std::string line10 = "*/10 * * * * root " + console.prog + "/monitor >> " + console.prog + "/cron.log 2>&1\n";
  EXPECT_EQ(console.root_file("/etc/cron.d/wexo"), line10);

  // Put straight into the store, so the blank posts below have non-empty values that they must
  // keep.
  DeviceStore(console.db()).set_config({{"collector_url", "http://collector.lan:8080"}, {"pass_5", "five-secret"}});
  ConfigMap before = config();
  // Whitespace-only passwords, "  " and " ", must be treated like empty ones and leave the stored
  // value in place.
  res = console.post("/settings", {{"collector_url", ""}, {"pass_5", "  "}, {"ssid_24", ""}, {"auth_pass", " "}});
  EXPECT_EQ(console.flashes_after(res), std::vector<std::string>{SAVED});
  EXPECT_EQ(config(), before);
  EXPECT_EQ(console.root_file("/etc/cron.d/wexo"), line10);
}

TEST_F(AdminE2E, PageHidesSecretsAndNewPasswordLogsIn) {
  DeviceStore(console.db()).set_config({{"pass_24", "wifi-secret-24"}, {"ota_auto_update", "true"}});
  // The select options below must reflect both the value saved by this post (speedtest off) and
  // the one set directly in the store (OTA on).
  auto saved = console.post("/settings", {{"auth_pass", "owner-pass-2"}, {"speedtest_enabled", "false"}});
  EXPECT_EQ(console.flashes_after(saved), std::vector<std::string>{SAVED});
  auto page = console.get("/settings");
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  for (const char* hidden : {"wifi-secret-24", "owner-pass-2", "pbkdf2"})
    EXPECT_EQ(page->body.find(hidden), std::string::npos) << hidden;
  EXPECT_NE(page->body.find("<option value=\"false\" selected>Off</option>"), std::string::npos);
  EXPECT_NE(page->body.find("<option value=\"true\" selected>On</option>"), std::string::npos);
  // The new admin password must be stored as a hash, never as the posted text.
  EXPECT_TRUE(is_password_hash(config()["auth_pass"]));

  console.get("/logout");
  auto old = console.post("/login", {{"username", "admin"}, {"password", "pluvo"}});
  // After logout the old password gets 200, meaning the login page is shown again instead of a
  // redirect; only the new password gets the 302.
  EXPECT_EQ(old->status, 200);
  auto fresh = console.post("/login", {{"username", "admin"}, {"password", "owner-pass-2"}});
  EXPECT_EQ(fresh->status, 302);
}

TEST_F(AdminE2E, RunNowStartsTheMonitorAndClearNeedsTheExactYes) {
  auto res = console.post("/run-now");
  EXPECT_EQ(res->get_header_value("Location"), "/");
  EXPECT_EQ(console.flashes_after(res), std::vector<std::string>{"info: Test run started in background."});
  // The console starts prog/monitor in the background, and the script marks its run with
  // monitor-ran, so the test polls for the file instead of checking once.
  EXPECT_TRUE(ConsoleProcess::eventually([&] { return file_exists(console.prog + "/monitor-ran"); }));

  DeviceStore store(console.db());
  // One result row and one system stat row, so the clear has something to remove in both tables.
  store.insert_result({{"ts", store.now()}, {"band", "2.4GHz"}});
  store.insert_system_stat({{"ts", store.now()}, {"cpu_pct", 3.0}});
  // The confirmation must be exactly lowercase "yes"; "Yes" is refused and the row stays.
  auto cancelled = console.post("/clear-results", {{"confirm", "Yes"}});
  EXPECT_EQ(console.flashes_after(cancelled),
            std::vector<std::string>{"error: Clear cancelled — confirmation not received."});
  EXPECT_EQ(store.fetch_results().size(), 1u);
  auto cleared = console.post("/clear-results", {{"confirm", "yes"}});
  EXPECT_EQ(cleared->get_header_value("Location"), "/");
  // One confirmed clear empties both the results and the system stats.
  EXPECT_TRUE(store.fetch_results().empty());
  EXPECT_TRUE(store.fetch_system_stats().empty());
}

TEST_F(AdminE2E, HostnameChangeRunsHostnamectlAndRewritesFiles) {
  // Emptying the command log before each post makes commands() show only what that post ran.
  console.clear_commands();
  auto bad = console.post("/system/hostname", {{"hostname", "probe.lab"}});
  EXPECT_EQ(console.flashes_after(bad),
            std::vector<std::string>{"error: Invalid hostname. Use letters, numbers and hyphens only."});
  // A dotted name is refused before any change, so /etc/hostname still holds the value the
  // constructor wrote.
  EXPECT_EQ(console.root_file("/etc/hostname"), "oldname\n");

  console.clear_commands();
  auto res = console.post("/system/hostname", {{"hostname", "probe-02"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->get_header_value("Location"), "/system");
  EXPECT_EQ(console.commands().front(), "hostnamectl set-hostname probe-02");
  EXPECT_EQ(console.flashes_after(res),
            std::vector<std::string>{"success: Hostname changed to \"probe-02\". Reboot for full effect."});
  EXPECT_EQ(console.root_file("/etc/hostname"), "probe-02\n");
  EXPECT_EQ(console.root_file("/etc/hosts"), "127.0.0.1\tlocalhost\n127.0.1.1\tprobe-02\n");
}

TEST_F(AdminE2E, TimeChangesInOrderWithTheirErrorsJoined) {
  // Both errors of one post are joined with " | " into a single flash, timezone first, then time.
  auto both_bad = console.post("/system/time", {{"timezone", "Mars/Base"}, {"manual_time", "05/03/2025 14:02"}});
  EXPECT_EQ(
      console.flashes_after(both_bad),
      std::vector<std::string>{"error: Invalid timezone: 'Mars/Base' | Invalid time format. Use YYYY-MM-DD HH:MM:SS."});

  console.clear_commands();
  // The scripted runner prints no zones, so every zone is refused; NTP and
  // the clock still go ahead.
  auto res = console.post("/system/time", {{"ntp_server", "ntp.example.org"}, {"manual_time", "2025-03-05T14:02"}});
  EXPECT_EQ(console.commands(),
            (std::vector<std::string>{"systemctl restart systemd-timesyncd", "timedatectl set-ntp false",
                                      "timedatectl set-time 2025-03-05 14:02:00", "timedatectl set-ntp true"}));
  EXPECT_EQ(console.flashes_after(res), std::vector<std::string>{"success: Time settings applied successfully."});
  EXPECT_EQ(console.root_file("/etc/systemd/timesyncd.conf"),
            "[Time]\nNTP=ntp.example.org\n#FallbackNTP=0.debian.pool.ntp.org\n");

  console.clear_commands();
  // A newline in the server value is refused, and timesyncd.conf keeps what the previous post
  // wrote.
  auto injected = console.post("/system/time", {{"ntp_server", "evil\n[Resolve]"}});
  EXPECT_EQ(console.flashes_after(injected), std::vector<std::string>{"error: Invalid NTP server address."});
  EXPECT_EQ(console.root_file("/etc/systemd/timesyncd.conf"),
            "[Time]\nNTP=ntp.example.org\n#FallbackNTP=0.debian.pool.ntp.org\n");

  // Resync is a GET that still answers with a redirect and a flash.
  auto resync = console.get("/system/time/resync");
  EXPECT_EQ(console.flashes_after(resync),
            std::vector<std::string>{"success: NTP resync triggered — time will update within a few seconds."});
}

TEST_F(AdminE2E, SystemPageShowsTheFixtureFacts) {
  // Built with an explicit length of 23 so the trailing NUL byte is written into the file; the
  // page must still show the model text.
  console.dir.write("root/sys/firmware/devicetree/base/model", std::string("Raspberry Pi 5 Model B\0", 23));
  auto page = console.get("/system?hours=6");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("Raspberry Pi 5 Model B"), std::string::npos);
  EXPECT_NE(page->body.find("data-hours=\"6\""), std::string::npos);
  EXPECT_NE(page->body.find("/static/chart.min.js"), std::string::npos);
  // A non-numeric hours value gives 500, while leaving hours out gives 200.
  auto bad = console.get("/system?hours=abc");
  EXPECT_EQ(bad->status, 500);
  EXPECT_EQ(console.get("/system")->status, 200);
}

// Each power route answers {"ok": true} at once and acts afterwards, so the test polls until the
// logged "sleep 2.0" and the action command have both appeared; a GET on the same path is 405.
TEST_F(AdminE2E, PowerActionsAnswerThenActAfterTwoSeconds) {
  struct Case {
    const char* path;
    const char* command;
  } cases[] = {
      {"/reboot", "reboot"}, {"/shutdown", "shutdown now"}, {"/restart-service", "systemctl restart wexo-web"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    console.clear_commands();
    auto res = console.post(c.path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(nlohmann::json::parse(res->body), (nlohmann::json{{"ok", true}}));
    EXPECT_TRUE(ConsoleProcess::eventually([&] { return console.commands().size() == 2; }));
    EXPECT_EQ(console.commands(), (std::vector<std::string>{"sleep 2.0", c.command}));
    EXPECT_EQ(console.get(c.path)->status, 405);
  }
  console.clear_commands();
  // The GET form of restart-ssh acts too, running the three commands in this order.
  auto ssh = console.get("/api/system/restart-ssh");
  EXPECT_EQ(nlohmann::json::parse(ssh->body), (nlohmann::json{{"ok", true}, {"message", "SSH restarted"}}));
  EXPECT_EQ(console.commands(), (std::vector<std::string>{"dpkg-reconfigure -f noninteractive openssh-server",
                                                          "systemctl enable ssh", "systemctl restart ssh"}));
}

TEST(AdminE2EScripted, FailedSshRestartIsReported) {
  // The runner answers any command starting with "systemctl restart ssh" with status 5 and this
  // stderr; the route must report ok false with the stderr minus its trailing newline.
  ConsoleProcess console(false, {{{"prefix", "systemctl restart ssh"},
                                  {"status", 5},
                                  {"err", "Failed to restart ssh.service: Unit ssh.service not found.\n"}}});
  console.log_in();
  auto res = console.post("/api/system/restart-ssh");
  ASSERT_TRUE(res);
  EXPECT_EQ(nlohmann::json::parse(res->body),
            (nlohmann::json{{"ok", false}, {"error", "Failed to restart ssh.service: Unit ssh.service not found."}}));
}

TEST(AdminE2EDemo, EveryChangeIsRefusedAndNothingRuns) {
  ConsoleProcess console(true);
  // In demo mode a GET of /login redirects without any credentials, so the session used below
  // needs no login post.
  auto login = console.get("/login");
  ASSERT_EQ(login->status, 302);
  console.clear_commands();
  // JSON routes are refused with 403 and a fixed message; the form routes below are refused with a
  // flash after the redirect.
  for (const char* path : {"/restart-service", "/reboot", "/shutdown", "/api/system/restart-ssh"}) {
    auto res = console.post(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403) << path;
    EXPECT_EQ(nlohmann::json::parse(res->body), (nlohmann::json{{"ok", false}, {"message", "Disabled in demo"}}));
  }
  EXPECT_EQ(console.flashes_after(console.post("/settings", {{"ssid_24", "Demo"}})),
            std::vector<std::string>{"error: Settings are read-only in the public demo."});
  EXPECT_EQ(console.flashes_after(console.post("/system/hostname", {{"hostname", "probe-02"}})),
            std::vector<std::string>{DEMO});
  EXPECT_EQ(console.flashes_after(console.post("/system/time", {{"manual_time", "2025-03-05 14:02"}})),
            std::vector<std::string>{DEMO});
  EXPECT_EQ(console.flashes_after(console.post("/run-now")), std::vector<std::string>{DEMO});
  EXPECT_EQ(console.flashes_after(console.post("/clear-results", {{"confirm", "yes"}})),
            std::vector<std::string>{DEMO});
  // Pages may read facts (the wired address, the clock); nothing changed.
  for (const auto& cmd : console.commands()) {
    EXPECT_EQ(cmd.rfind("hostnamectl", 0), std::string::npos) << cmd;
    EXPECT_EQ(cmd.find("reboot"), std::string::npos) << cmd;
    EXPECT_EQ(cmd.find("set-"), std::string::npos) << cmd;
    EXPECT_EQ(cmd.rfind("sleep", 0), std::string::npos) << cmd;
  }
  // Neither the monitor run, the settings save nor the hostname change took effect.
  EXPECT_FALSE(file_exists(console.prog + "/monitor-ran"));
  EXPECT_EQ(DeviceStore(console.db()).get_config()["ssid_24"], "MyNetwork");
  EXPECT_EQ(console.root_file("/etc/hostname"), "oldname\n");
}

}  // namespace
}  // namespace wexo::testing
