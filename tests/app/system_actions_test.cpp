#include "system_actions.h"

#include "admin_fixture.h"
#include "system_info.h"

namespace wexo::testing {
namespace {

std::vector<std::string> texts(const std::vector<Flash>& flashes) {
  std::vector<std::string> out;
  for (const auto& f : flashes) out.push_back(f.category + ": " + f.text);
  return out;
}

const std::string BAD_NAME = "error: Invalid hostname. Use letters, numbers and hyphens only.";
const std::string DEMO = "error: Disabled in the public demo.";
const CommandResult NOT_RUN{-1, "", "No such file or directory: 'x'"};

class HostnameTest : public AdminFixture {
 protected:
  HostnameTest() {
    root_file("/etc/hostname", "oldname\n");
    root_file("/etc/hosts", "127.0.0.1\tlocalhost\n127.0.1.1\toldname\n");
  }
};

TEST_F(HostnameTest, NamesAreCheckedBeforeAnythingRuns) {
  for (std::string name :
       std::vector<std::string>{"probe.lab", "probe_lab", "probe lab", "", "   ", std::string(64, 'a'),
                                "pr\xC3\xB6"
                                "be",
                                "a\nb", "[x]"}) {
    ActionResult r = change_hostname(ctx(), {{"hostname", name}});
    EXPECT_EQ(texts(r.flashes), std::vector<std::string>{BAD_NAME}) << name;
    EXPECT_EQ(r.redirect, "/system");
  }
  EXPECT_TRUE(runner.calls().empty());
  EXPECT_EQ(root_content("/etc/hostname"), "oldname\n");
}

TEST_F(HostnameTest, RenameRunsHostnamectlAndRewritesTheFiles) {
  std::string name63(63, 'b');
  for (std::string name : std::vector<std::string>{"probe-lab-01", name63}) {
    ActionResult r = change_hostname(ctx(), {{"hostname", "  " + name + " "}});
    EXPECT_EQ(texts(r.flashes),
              std::vector<std::string>{"success: Hostname changed to \"" + name + "\". Reboot for full effect."});
    EXPECT_EQ(runner.calls().back().cmd.argv, (std::vector<std::string>{"hostnamectl", "set-hostname", name}));
    EXPECT_EQ(root_content("/etc/hostname"), name + "\n");
    EXPECT_EQ(root_content("/etc/hosts"), "127.0.0.1\tlocalhost\n127.0.1.1\t" + name + "\n");
  }
}

TEST_F(HostnameTest, FailingHostnamectlChangesNothingElse) {
  runner.on("hostnamectl", {1, "", "Could not set static hostname: Access denied\n"});
  ActionResult r = change_hostname(ctx(), {{"hostname", "probe-02"}});
  EXPECT_EQ(texts(r.flashes),
            std::vector<std::string>{"error: Failed to set hostname: Could not set static hostname: Access denied"});
  EXPECT_EQ(root_content("/etc/hostname"), "oldname\n");
  EXPECT_EQ(root_content("/etc/hosts"), "127.0.0.1\tlocalhost\n127.0.1.1\toldname\n");
}

TEST_F(HostnameTest, HostnamectlThatCannotRun) {
  runner.on("hostnamectl", NOT_RUN);
  ActionResult r = change_hostname(ctx(), {{"hostname", "probe-02"}});
  EXPECT_EQ(texts(r.flashes), std::vector<std::string>{"error: Error: No such file or directory: 'x'"});
  EXPECT_EQ(root_content("/etc/hostname"), "oldname\n");
}

TEST_F(HostnameTest, UnwritableHostnameFileWarnsAndGoesOn) {
  std::filesystem::remove(env.system_path("/etc/hostname"));
  std::filesystem::create_directories(env.system_path("/etc/hostname/x"));
  ActionResult r = change_hostname(ctx(), {{"hostname", "probe-02"}});
  ASSERT_EQ(r.flashes.size(), 2u);
  EXPECT_EQ(r.flashes[0].category, "error");
  EXPECT_EQ(r.flashes[0].text.rfind("Warning: could not write /etc/hostname: ", 0), 0u) << r.flashes[0].text;
  EXPECT_EQ(r.flashes[1], (Flash{"success", "Hostname changed to \"probe-02\". Reboot for full effect."}));
  EXPECT_EQ(root_content("/etc/hosts"), "127.0.0.1\tlocalhost\n127.0.1.1\tprobe-02\n");
}

TEST_F(HostnameTest, DemoModeRunsNothing) {
  ActionResult r = change_hostname(ctx(true), {{"hostname", "probe-02"}});
  EXPECT_EQ(texts(r.flashes), std::vector<std::string>{DEMO});
  EXPECT_TRUE(runner.calls().empty());
}

TEST(ParseManualTime, Forms) {
  struct Case {
    const char* text;
    std::optional<std::string> parsed;
  } cases[] = {
      {"2025-03-05T14:02", "2025-03-05 14:02:00"},
      {"2025-03-05 14:02:07", "2025-03-05 14:02:07"},
      {"2025-03-05 14:02", "2025-03-05 14:02:00"},
      {"2025-3-5 4:2:9", "2025-03-05 04:02:09"},
      {"2024-02-29 23:59:59", "2024-02-29 23:59:59"},
      {"05/03/2025 14:02", std::nullopt},
      {"2025-02-29 10:00", std::nullopt},
      {"2025-13-01 10:00", std::nullopt},
      {"2025-03-05 24:00", std::nullopt},
      {"2025-03-05 14:60", std::nullopt},
      {"2025-03-05 14:02:60", std::nullopt},
      {"2025-03-05T14:02:00", std::nullopt},
      {"25-03-05 14:02", std::nullopt},
      {"2025-03-05 14:02 ", std::nullopt},
      {"2025-03-05 14:02\n; reboot", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_manual_time(c.text), c.parsed) << c.text;
}

class TimeTest : public AdminFixture {
 protected:
  TimeTest() {
    runner.on("timedatectl list-timezones", {0, "Europe/Berlin\nUTC\nAustralia/Sydney\n", ""});
    root_file("/etc/systemd/timesyncd.conf", "[Time]\nFallbackNTP=a.example\n");
  }
  // The commands after the zone list was read.
  std::vector<std::string> changes() {
    std::vector<std::string> out;
    for (const auto& t : runner.texts())
      if (t != "timedatectl list-timezones") out.push_back(t);
    return out;
  }
};

TEST_F(TimeTest, EmptyFormRunsNothing) {
  ActionResult r = change_time(ctx(), {{"timezone", ""}, {"ntp_server", " "}, {"manual_time", ""}});
  EXPECT_EQ(texts(r.flashes), std::vector<std::string>{"success: Time settings applied successfully."});
  EXPECT_EQ(r.redirect, "/system");
  EXPECT_TRUE(runner.calls().empty());
}

TEST_F(TimeTest, Zones) {
  struct Case {
    std::string zone;
    CommandResult set;
    std::vector<std::string> flashes;
    std::vector<std::string> changes;
  } cases[] = {
      {"Europe/Berlin",
       {0, "", ""},
       {"success: Time settings applied successfully."},
       {"timedatectl set-timezone Europe/Berlin"}},
      {"Mars/Base", {0, "", ""}, {"error: Invalid timezone: 'Mars/Base'"}, {}},
      {"Europe/Berlin;reboot", {0, "", ""}, {"error: Invalid timezone: 'Europe/Berlin;reboot'"}, {}},
      {"UTC",
       {1, "", "Failed to set time zone: Access denied\n"},
       {"error: Failed to set timezone: Failed to set time zone: Access denied"},
       {"timedatectl set-timezone UTC"}},
  };
  for (const auto& c : cases) {
    ScriptedRunner fresh;
    fresh.on("timedatectl list-timezones", {0, "Europe/Berlin\nUTC\n", ""}).on("timedatectl set-timezone", c.set);
    AdminContext context{store, fresh, env, false, ""};
    ActionResult r = change_time(context, {{"timezone", c.zone}});
    EXPECT_EQ(texts(r.flashes), c.flashes) << c.zone;
    std::vector<std::string> changes;
    for (const auto& call : fresh.calls()) {
      if (call.cmd.text() == "timedatectl list-timezones") continue;
      EXPECT_FALSE(call.cmd.is_shell());
      changes.push_back(call.cmd.text());
    }
    EXPECT_EQ(changes, c.changes) << c.zone;
  }
}

TEST_F(TimeTest, WithoutTheZoneToolEveryZoneIsRefused) {
  ScriptedRunner missing;
  missing.on("timedatectl list-timezones", {127, "", "sh: 1: timedatectl: not found\n"});
  AdminContext context{store, missing, env, false, ""};
  ActionResult r = change_time(context, {{"timezone", "UTC"}});
  EXPECT_EQ(texts(r.flashes), std::vector<std::string>{"error: Invalid timezone: 'UTC'"});
  EXPECT_EQ(missing.calls().size(), 1u);
}

TEST_F(TimeTest, NtpServerRewritesTimesyncdAndSwitchesSyncOn) {
  ActionResult r = change_time(ctx(), {{"ntp_server", "ntp.example.org"}});
  EXPECT_EQ(texts(r.flashes), std::vector<std::string>{"success: Time settings applied successfully."});
  EXPECT_EQ(root_content("/etc/systemd/timesyncd.conf"), "[Time]\nFallbackNTP=a.example\nNTP=ntp.example.org\n");
  EXPECT_EQ(changes(), (std::vector<std::string>{"systemctl restart systemd-timesyncd", "timedatectl set-ntp true"}));
}

TEST_F(TimeTest, NtpServerIntoAMissingFileStartsATimeSection) {
  std::filesystem::remove(env.system_path("/etc/systemd/timesyncd.conf"));
  change_time(ctx(), {{"ntp_server", "ntp.example.org"}});
  EXPECT_EQ(root_content("/etc/systemd/timesyncd.conf"), "[Time]\nNTP=ntp.example.org\n");
}

TEST_F(TimeTest, BadNtpServersChangeNothing) {
  for (std::string server :
       std::vector<std::string>{"a b", "a/b", std::string(254, 'n'), "x\n[Resolve]", "[Time]", "a=b", "a#b"}) {
    ActionResult r = change_time(ctx(), {{"ntp_server", server}});
    EXPECT_EQ(texts(r.flashes), std::vector<std::string>{"error: Invalid NTP server address."}) << server;
  }
  EXPECT_TRUE(runner.calls().empty());
  EXPECT_EQ(root_content("/etc/systemd/timesyncd.conf"), "[Time]\nFallbackNTP=a.example\n");
  ActionResult ok = change_time(ctx(), {{"ntp_server", std::string(253, 'n')}});
  EXPECT_EQ(texts(ok.flashes), std::vector<std::string>{"success: Time settings applied successfully."});
}

TEST_F(TimeTest, UnwritableTimesyncdIsReported) {
  std::filesystem::remove(env.system_path("/etc/systemd/timesyncd.conf"));
  std::filesystem::create_directories(env.system_path("/etc/systemd/timesyncd.conf/x"));
  ActionResult r = change_time(ctx(), {{"ntp_server", "ntp.example.org"}});
  ASSERT_EQ(r.flashes.size(), 1u);
  EXPECT_EQ(r.flashes[0].text.rfind("Failed to set NTP server: ", 0), 0u) << r.flashes[0].text;
  EXPECT_TRUE(changes().empty());
}

TEST_F(TimeTest, ManualTimeIsSetBetweenNtpOffAndOn) {
  ActionResult r = change_time(ctx(), {{"manual_time", "2025-03-05T14:02"}});
  EXPECT_EQ(texts(r.flashes), std::vector<std::string>{"success: Time settings applied successfully."});
  EXPECT_EQ(changes(),
            (std::vector<std::string>{"timedatectl set-ntp false", "timedatectl set-time 2025-03-05 14:02:00",
                                      "timedatectl set-ntp true"}));
  EXPECT_EQ(runner.calls()[1].cmd.argv.back(), "2025-03-05 14:02:00");
}

TEST_F(TimeTest, FailedSetTimeLeavesNtpOff) {
  runner.on("timedatectl set-time", {1, "", "Failed to set time: Automatic time synchronization is enabled\n"});
  ActionResult r = change_time(ctx(), {{"manual_time", "2025-03-05 14:02:00"}});
  EXPECT_EQ(texts(r.flashes),
            std::vector<std::string>{
                "error: Failed to set time: Failed to set time: Automatic time synchronization is enabled"});
  EXPECT_EQ(changes(),
            (std::vector<std::string>{"timedatectl set-ntp false", "timedatectl set-time 2025-03-05 14:02:00"}));
}

TEST_F(TimeTest, ErrorsOfAllPartsAreJoinedInOrder) {
  ActionResult r = change_time(ctx(), {{"timezone", "Mars/Base"}, {"manual_time", "05/03/2025 14:02"}});
  EXPECT_EQ(
      texts(r.flashes),
      std::vector<std::string>{"error: Invalid timezone: 'Mars/Base' | Invalid time format. Use YYYY-MM-DD HH:MM:SS."});
  EXPECT_TRUE(changes().empty());

  ActionResult three =
      change_time(ctx(), {{"timezone", "Mars/Base"}, {"ntp_server", "a b"}, {"manual_time", "2025-03-05 14:02"}});
  EXPECT_EQ(texts(three.flashes),
            std::vector<std::string>{"error: Invalid timezone: 'Mars/Base' | Invalid NTP server address."});
  // The valid manual time is still applied; sync ends on after it.
  EXPECT_EQ(changes().back(), "timedatectl set-ntp true");
}

TEST_F(TimeTest, TimedatectlThatCannotStartFailsTheRequest) {
  runner.on("timedatectl set-timezone", NOT_RUN);
  EXPECT_THROW(change_time(ctx(), {{"timezone", "UTC"}}), std::runtime_error);
}

TEST_F(TimeTest, DemoModeRunsNothing) {
  ActionResult r = change_time(ctx(true), {{"timezone", "UTC"}, {"manual_time", "2025-03-05 14:02"}});
  EXPECT_EQ(texts(r.flashes), std::vector<std::string>{DEMO});
  ActionResult resync = resync_time(ctx(true));
  EXPECT_EQ(texts(resync.flashes), std::vector<std::string>{DEMO});
  EXPECT_TRUE(runner.calls().empty());
}

TEST_F(TimeTest, ResyncRunsItsThreeCommands) {
  ActionResult r = resync_time(ctx());
  EXPECT_EQ(texts(r.flashes),
            std::vector<std::string>{"success: NTP resync triggered — time will update within a few seconds."});
  EXPECT_EQ(r.redirect, "/system");
  EXPECT_EQ(runner.texts(), (std::vector<std::string>{"timedatectl set-ntp true", "systemctl restart systemd-timesyncd",
                                                      "chronyc makestep 2>/dev/null || true"}));
  for (const auto& call : runner.calls()) EXPECT_TRUE(call.cmd.is_shell());
}

TEST_F(TimeTest, ResyncStopsAtACommandThatCannotRun) {
  runner.on("systemctl restart systemd-timesyncd", {-1, "", "cannot create pipe: Too many open files"});
  runner.on("timedatectl set-ntp true", {1, "", "ignored"});
  ActionResult r = resync_time(ctx());
  EXPECT_EQ(texts(r.flashes),
            std::vector<std::string>{"error: Resync failed: cannot create pipe: Too many open files"});
  EXPECT_EQ(runner.calls().size(), 2u);
}

}  // namespace
}  // namespace wexo::testing
