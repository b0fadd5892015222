/*
 * Tests Wi-Fi scanning and the setup wizard. It covers parsing of scan output, how the scan
 * command is built and limited, and how Wi-Fi interfaces are found. It also covers the wizard's
 * form steps, the completion endpoint and the scan API. Unit tests drive the functions through a
 * `ScriptedRunner`, which answers commands registered with `on()` and records every call. Wizard
 * tests send requests through a `ConsoleFixture` and then read its store, temp directory, clock
 * and list of started helpers.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "console_fixture.h"
#include "password.h"
#include "wifi_scan.h"

namespace wexo::testing {
namespace {

// Takes the text after the last "SSID: " on a line and decodes \xNN escapes, keeping a bad escape
// literally. Empty names are dropped, duplicates removed, and the rest sorted by byte, so "Alpha"
// comes before "beta". A line without "SSID: " keeps its trimmed text, and markup is returned as
// is.
TEST(ScanParsing, NamesAreDecodedUniqueAndSorted) {
  const struct {
    const char* output;
    std::vector<std::string> want;
  } cases[] = {
      {"BSS aa:bb\n\tSSID: Home\nBSS cc\n\tSSID: Home\n", {"Home"}},
      {"\tSSID: Caf\\xc3\\xa9\n", {"Caf\xc3\xa9"}},
      {"\tSSID: \\x20padded\\x20\n", {" padded "}},
      {"\tSSID: back\\x5cslash\n", {"back\\slash"}},
      {"\tSSID: \n", {}},
      {"\tSSID:\n", {"SSID:"}},  // no "SSID: ": the whole line, as iw never prints it
      {"\tSSID: zeta\n\tSSID: Alpha\n\tSSID: beta\n", {"Alpha", "beta", "zeta"}},
      {"\tSSID: a SSID: inner\n", {"inner"}},
      {"\tSSID:nospace\n", {"SSID:nospace"}},
      {"\tSSID: <script>x</script>\n", {"<script>x</script>"}},
      {"\tSSID: bad\\xZZ\n", {"bad\\xZZ"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_scan_ssids(c.output), c.want) << c.output;
}

// An empty name, a 16-character name, a space, ';' and "$(" are all refused before any command
// runs.
TEST(Scan, UnsafeInterfaceNamesRunNothing) {
  for (const char* iface : {"", "wlan0wlan0wlan00", "wlan 0", "wlan0;reboot", "wl$(x)"}) {
    ScriptedRunner runner;
    EXPECT_TRUE(scan_networks(runner, iface).empty()) << iface;
    EXPECT_TRUE(runner.calls().empty()) << iface;
  }
}

// The scan runs as a split argv with a 15-second limit. A non-zero status still yields the names
// it printed ("Partial"). Status -1 with TIMEOUT throws instead.
TEST(Scan, RunsIwThroughSudoWithAFifteenSecondLimit) {
  ScriptedRunner runner;
  runner.on("sudo iw dev wlan1 scan", CommandResult{0, "\tSSID: Net\n", ""});
  EXPECT_EQ(scan_networks(runner, "wlan1"), std::vector<std::string>{"Net"});
  ASSERT_EQ(runner.calls().size(), 1u);
  EXPECT_EQ(runner.calls()[0].cmd.argv, (std::vector<std::string>{"sudo", "iw", "dev", "wlan1", "scan"}));
  EXPECT_EQ(runner.calls()[0].timeout, 15);

  ScriptedRunner failing;
  failing.on("sudo", CommandResult{1, "\tSSID: Partial\n", "busy"});
  EXPECT_EQ(scan_networks(failing, "wlan0"), std::vector<std::string>{"Partial"});

  ScriptedRunner slow;
  slow.on("sudo", CommandResult{-1, "", "TIMEOUT"});
  EXPECT_ANY_THROW(scan_networks(slow, "wlan0"));
}

// Names come from the "Interface" lines of `iw dev`. If `iw` cannot start, the code looks under
// the env root's sys/class/net for entries with a wireless subdirectory, so eth0 is skipped. With
// none, it falls back to "wlan0".
TEST(WifiInterfaces, FromIwThenSysThenDefault) {
  TempDir root;
  FakeEnv env(root.path());
  ScriptedRunner iw;
  iw.on("iw dev", CommandResult{0, "phy#0\n\tInterface wlan0\n\t\ttype managed\nphy#1\n\tInterface wlx00c0\n", ""});
  EXPECT_EQ(get_wifi_interfaces(iw, env), (std::vector<std::string>{"wlan0", "wlx00c0"}));

  ScriptedRunner no_iw;
  no_iw.set_fallback(CommandResult{-1, "", "cannot start"});
  EXPECT_EQ(get_wifi_interfaces(no_iw, env), std::vector<std::string>{"wlan0"}) << "no Wi-Fi at all";
  root.write("sys/class/net/eth0/address", "x");
  root.write("sys/class/net/wlan7/wireless/x", "");
  EXPECT_EQ(get_wifi_interfaces(no_iw, env), std::vector<std::string>{"wlan7"});
}

// A network name of only spaces is refused, and the page is shown again with status 200. The
// stored password stays at "pluvo".
TEST(Wizard, StepTwoNeedsANetworkName) {
  ConsoleFixture c;
  auto res = c.call("POST", "/setup?step=2", {{"step", "wifi"}, {"ssid_24", "  "}, {"password", "pw"}});
  EXPECT_EQ(res.status, 200);
  EXPECT_NE(res.body.find("Please enter at least your 2.4 GHz network name."), std::string::npos);
  EXPECT_EQ(c.ctx.store.get_config()["auth_pass"], "pluvo");
}

// While the built-in password is still stored, a blank password is refused. The user's entries
// come back in `value` attributes, and nothing is written.
TEST(Wizard, FirstSetupCannotKeepTheBuiltInPassword) {
  ConsoleFixture c;
  auto res = c.call("POST", "/setup?step=2",
                    {{"step", "wifi"}, {"ssid_24", "Home"}, {"username", "owner"}, {"password", " "}});
  EXPECT_EQ(res.status, 200);
  EXPECT_NE(res.body.find("Please choose a console password."), std::string::npos);
  EXPECT_NE(res.body.find("value=\"owner\""), std::string::npos) << "entries are shown again";
  EXPECT_NE(res.body.find("value=\"Home\""), std::string::npos) << "entries are shown again";
  EXPECT_EQ(c.ctx.store.get_config()["ssid_24"], "MyNetwork") << "nothing saved";
}

// The SSID is trimmed, and an empty `ssid_5` overwrites the old value. The password keeps its
// inner space and is stored hashed.
TEST(Wizard, StepTwoSavesNetworksAndHashedLogin) {
  ConsoleFixture c;
  auto res = c.call("POST", "/setup?step=2",
                    {{"step", "wifi"},
                     {"ssid_24", " Home "},
                     {"pass_24", "secret24"},
                     {"ssid_5", ""},
                     {"pass_5", ""},
                     {"username", "owner"},
                     {"password", "n3w pass"}});
  EXPECT_EQ(c.location(res), "/setup?step=3");
  auto cfg = c.ctx.store.get_config();
  EXPECT_EQ(cfg["ssid_24"], "Home");
  EXPECT_EQ(cfg["pass_24"], "secret24");
  EXPECT_EQ(cfg["ssid_5"], "") << "empty values replace earlier ones";
  EXPECT_EQ(cfg["auth_user"], "owner");
  EXPECT_TRUE(is_password_hash(cfg["auth_pass"]));
  EXPECT_TRUE(verify_password("n3w pass", cfg["auth_pass"]));

  // A later run keeps the stored password and user name when left empty.
  const std::string stored = cfg["auth_pass"];
  // Empty username and password fields keep the stored values, now that a real password hash
  // exists.
  c.call("POST", "/setup", {{"step", "wifi"}, {"ssid_24", "Home2"}, {"username", ""}, {"password", ""}});
  cfg = c.ctx.store.get_config();
  EXPECT_EQ(cfg["ssid_24"], "Home2");
  EXPECT_EQ(cfg["auth_pass"], stored);
  EXPECT_EQ(cfg["auth_user"], "owner");

  // A form without the username field at all saves "admin".
  c.call("POST", "/setup", {{"step", "wifi"}, {"ssid_24", "Home3"}});
  // A missing username field differs from an empty one: it stores "admin".
  EXPECT_EQ(c.ctx.store.get_config()["auth_user"], "admin");
}

// On the "ubuntu" platform the redirect skips step 3 and goes straight to completion.
TEST(Wizard, UbuntuSkipsTheUpdateStep) {
  ConsoleFixture c;
  c.ctx.store.set_config({{"platform", "ubuntu"}});
  auto res = c.call("POST", "/setup", {{"step", "wifi"}, {"ssid_24", "Home"}, {"password", "pw"}});
  EXPECT_EQ(c.location(res), "/setup/complete");
}

// The `.setup_mode` file is trimmed (" hotspot\n" shows as "hotspot") and the error query is
// URL-decoded. Interfaces come from `iw dev`, and the page never contains the stored password.
// Step 3 shows the update button. A POST with an unknown step still returns 200.
TEST(Wizard, PageVariables) {
  ConsoleFixture c;
  c.dir.write(".setup_mode", " hotspot\n");
  c.runner.on("iw dev", CommandResult{0, "\tInterface wlan3\n", ""});
  auto page = c.get("/setup?error=Import%20failed");
  EXPECT_NE(page.body.find("Setup mode: hotspot"), std::string::npos);
  EXPECT_NE(page.body.find("Import failed"), std::string::npos);
  EXPECT_NE(page.body.find("wlan3"), std::string::npos);
  EXPECT_EQ(page.body.find("pluvo"), std::string::npos) << "the stored password is never shown";
  auto step3 = c.get("/setup?step=3");
  EXPECT_NE(step3.body.find("update-button"), std::string::npos);
  EXPECT_EQ(c.call("POST", "/setup?step=3", {{"step", "other"}}).status, 200);
}

// Demo mode redirects the save back to `/setup` without storing it. `/setup/complete` answers 302
// without writing the flag or starting a helper.
TEST(Wizard, DemoModeRefusesSaveAndCompletion) {
  ConsoleFixture c;
  c.ctx.demo_mode = true;
  auto res = c.call("POST", "/setup", {{"step", "wifi"}, {"ssid_24", "Home"}, {"password", "pw"}});
  EXPECT_EQ(c.location(res), "/setup");
  EXPECT_EQ(c.ctx.store.get_config()["ssid_24"], "MyNetwork");
  auto done = c.get("/setup/complete");
  EXPECT_EQ(done.status, 302);
  EXPECT_FALSE(std::filesystem::exists(c.dir.file(".provisioned")));
  EXPECT_TRUE(c.started.empty());
}

// Advancing the clock 0.25 s shows that the flag holds the fixture time with six decimals. The
// helper is started with "teardown_hotspot", `.setup_mode` is removed, and the session is logged
// in but not persistent.
TEST(Completion, WritesFlagRemovesSetupModeStartsTeardownLogsIn) {
  ConsoleFixture c;
  c.dir.write(".setup_mode", "hotspot");
  c.dir.write("firstboot", "#!/bin/sh\n");
  ::chmod(c.dir.file("firstboot").c_str(), 0755);
  c.env.advance(0.25);
  auto res = c.get("/setup/complete");
  EXPECT_EQ(res.status, 200);
  EXPECT_NE(res.body.find("Setup complete"), std::string::npos);
  EXPECT_EQ(*read_file(c.dir.file(".provisioned")), "1700000000.250000");
  EXPECT_FALSE(std::filesystem::exists(c.dir.file(".setup_mode")));
  EXPECT_EQ(c.started, std::vector<std::string>{c.dir.file("firstboot") + " teardown_hotspot"});
  EXPECT_TRUE(c.last.session.logged_in());
  EXPECT_FALSE(c.last.session.persistent());
}

// A helper that cannot run gives a 500, but the flag already exists, so it is written before the
// start. The session is not logged in.
TEST(Completion, HelperThatCannotRunFailsAfterTheFlag) {
  ConsoleFixture c;
  c.dir.write("firstboot", "not executable");
  ::chmod(c.dir.file("firstboot").c_str(), 0644);
  auto res = c.get("/setup/complete");
  EXPECT_EQ(res.status, 500);
  EXPECT_TRUE(std::filesystem::exists(c.dir.file(".provisioned")));
  EXPECT_FALSE(c.last.session.logged_in());
}

// With no helper file, completion still succeeds, writes the flag and starts nothing.
TEST(Completion, WithoutHelperStillCompletes) {
  ConsoleFixture c;
  EXPECT_EQ(c.get("/setup/complete").status, 200);
  EXPECT_TRUE(c.started.empty());
  EXPECT_TRUE(std::filesystem::exists(c.dir.file(".provisioned")));
}

// The endpoint scans the configured interface and returns the decoded names sorted as JSON. An
// interface name with "; reboot" gives "[]".
TEST(ScanEndpoint, UsesTheConfiguredInterface) {
  ConsoleFixture c;
  c.ctx.store.set_config({{"iface", "wlan2"}});
  c.runner.on("sudo iw dev wlan2 scan", CommandResult{0, "\tSSID: B\n\tSSID: A\n\tSSID: Caf\\xc3\\xa9\n", ""});
  auto res = c.get("/api/scan-networks");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(nlohmann::json::parse(res.body), nlohmann::json({"A", "B", "Caf\xc3\xa9"}));
  c.ctx.store.set_config({{"iface", "wlan0; reboot"}});
  EXPECT_EQ(c.get("/api/scan-networks").body, "[]");
}

}  // namespace
}  // namespace wexo::testing
