// Joining a network on both paths, and handing the network back, against a
// scripted runner: every command and its arguments, in order.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "fake_env.h"
#include "paths.h"
#include "scripted_runner.h"
#include "stage_test_support.h"
#include "temp_dir.h"
#include "wifi_association.h"

namespace wexo {
namespace {

using testing::FakeEnv;
using testing::LogCapture;
using testing::ScriptedRunner;
using testing::TempDir;
using Strings = std::vector<std::string>;

// These constants must match the runner's recorded texts character for character, so any change in
// arguments, paths or order fails these tests.
const std::string PKILL = "pkill -F /run/wexo/wexo-wpa.pid 2>/dev/null || true";
// The first three commands are shell form and end in '|| true', so a missing pid file, a stopped
// service or a missing rfkill does not stop the join.
const std::string STOP = "sudo systemctl stop wpa_supplicant 2>/dev/null || true";
const std::string RFKILL = "rfkill unblock wifi 2>/dev/null || true";
const std::string LINK_UP = "ip link set wlan0 up";
// The supplicant forks into the background (-B) and writes the pid file that PKILL reads on the
// next join or restore.
const std::string START =
    "sudo wpa_supplicant -B -i wlan0 -c /run/wexo/wexo-wpa.conf -D nl80211 -P /run/wexo/wexo-wpa.pid";
// The control directory here must match the ctrl_interface line written into the supplicant file.
const std::string STATUS = "/sbin/wpa_cli -p /run/wpa_supplicant -i wlan0 status";
const std::string RECONNECT = "/sbin/wpa_cli -p /run/wpa_supplicant -i wlan0 reconnect";
const std::string NM_STATE = "nmcli -t -f GENERAL.STATE device show wlan0";

// Returns the permission bits, including setuid, setgid and sticky. A missing file gives 0, so it
// fails any mode comparison.
unsigned mode_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// A fixture tree whose /etc/os-release chooses the association path.
struct System {
  TempDir root;
  FakeEnv env;
  ScriptedRunner runner;
  // The os-release text selects the nmcli path (Debian family) or the supplicant path. /run is
  // created so the run directory's parent exists, and the environment reads every absolute path
  // inside the fixture root.
  explicit System(bool debian_family) {
    root.write("etc/os-release", debian_family ? "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n"
                                               : "NAME=\"Arch Linux\"\nID=arch\n");
    std::filesystem::create_directories(root.path() + "/run");
    env.set_root(root.path());
  }
  // Maps an absolute system path to its place in the fixture tree.
  std::string path(const std::string& absolute) const { return root.path() + absolute; }
  // The supplicant creates its control socket when it starts.
  void socket_on_start() {
    std::string socket = path("/run/wpa_supplicant/wlan0");
    // The existence check accepts an empty regular file at the socket path. It appears only when
    // the start command runs, so a test without this handler sees the socket wait run out.
    runner.on("sudo wpa_supplicant", [socket](const Command&) {
      std::filesystem::create_directories(std::filesystem::path(socket).parent_path());
      std::ofstream(socket) << "";
      return CommandResult{0, "Successfully initialized wpa_supplicant\n", ""};
    });
  }
};

Strings repeated(const std::string& text, int times) { return Strings(times, text); }
// Concatenates the lists in order, to write expected command sequences with repeats.
Strings joined(std::initializer_list<Strings> parts) {
  Strings out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(SupplicantPath, AssociatesAtFirstPoll) {
  LogCapture log;
  System sys(false);
  sys.socket_on_start();
  sys.runner.on(STATUS, CommandResult{0, "bssid=a0:b1:c2:d3:e4:f5\nssid=HomeNet\nwpa_state=COMPLETED\n", ""});

  // The status reply is COMPLETED at once, so the join ends after a single poll.
  EXPECT_TRUE(wpa_connect(sys.runner, sys.env, "wlan0", "HomeNet", "s3cret pass"));
  EXPECT_EQ(sys.runner.texts(), (Strings{PKILL, STOP, RFKILL, LINK_UP, START, STATUS}));
  // After the start command there is a 2-second pause; the socket already exists, and one 1-second
  // pause comes before the only status poll.
  EXPECT_EQ(sys.env.sleeps, (std::vector<double>{2, 1}));
  auto calls = sys.runner.calls();
  // The first three commands are shell form; the link, start and status commands are argument
  // vectors.
  for (size_t i : {0, 1, 2}) EXPECT_TRUE(calls[i].cmd.is_shell());
  for (size_t i : {3, 4, 5}) EXPECT_FALSE(calls[i].cmd.is_shell());
  EXPECT_EQ(log.lines(), (Strings{"INFO Connecting wlan0 to SSID: HomeNet", "INFO   Associated to HomeNet"}));

  // The supplicant file: owner-only, in the root-only directory, SSID in hex.
  EXPECT_EQ(read_file(sys.path(WPA_CONF)),
            "ctrl_interface=DIR=/run/wpa_supplicant GROUP=netdev\nupdate_config=1\ncountry=AU\n\nnetwork={\n"
            "  ssid=486f6d654e6574\n  psk=\"s3cret pass\"\n}\n");
  EXPECT_EQ(mode_of(sys.path(WPA_CONF)), 0600u);
  EXPECT_EQ(mode_of(sys.path(WEXO_RUN_DIR)), 0700u);
}

TEST(SupplicantPath, StallGetsOneNudgeThenGivesUpAfterFortyPolls) {
  LogCapture log;
  System sys(false);
  sys.socket_on_start();
  sys.runner.on(STATUS, CommandResult{0, "wpa_state=SCANNING\n", ""});

  EXPECT_FALSE(wpa_connect(sys.runner, sys.env, "wlan0", "HomeNet", "pw123456"));
  EXPECT_EQ(sys.runner.texts(),
            joined({{PKILL, STOP, RFKILL, LINK_UP, START}, repeated(STATUS, 15), {RECONNECT}, repeated(STATUS, 25)}));
  EXPECT_EQ(sys.env.sleeps.size(), 41u);  // 2 s, then 40 polls of 1 s
  EXPECT_EQ(log.lines(), (Strings{"INFO Connecting wlan0 to SSID: HomeNet",
                                  "INFO   Stalled at 'SCANNING' after 15s — nudging reconnect"}));
}

TEST(SupplicantPath, NudgeOnlyForIdleStates) {
  struct Case {
    std::string status_out;
    bool nudged;
  } cases[] = {{"wpa_state=DISCONNECTED\n", true},
               {"wpa_state=INACTIVE\n", true},
               {"Failed to connect to non-global ctrl_ifname: wlan0\n", true},  // no state: empty
               {"wpa_state=ASSOCIATING\n", false},
               {"wpa_state=4WAY_HANDSHAKE\n", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status_out);
    LogCapture log;
    System sys(false);
    sys.socket_on_start();
    // COMPLETED at the 20th poll, after the 15th has decided on the nudge.
    sys.runner.on(STATUS, CommandResult{0, c.status_out, ""}, 19);
    sys.runner.on(STATUS, CommandResult{0, "wpa_state=COMPLETED\n", ""});
    // An empty passphrase still joins, writing an open network with no psk line.
    EXPECT_TRUE(wpa_connect(sys.runner, sys.env, "wlan0", "HomeNet", ""));
    auto texts = sys.runner.texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), RECONNECT), c.nudged ? 1 : 0);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), STATUS), 20);
  }
}

TEST(SupplicantPath, SocketNeverAppears) {
  LogCapture log;
  System sys(false);
  // No handler creates the socket, so no status poll is ever run.
  EXPECT_FALSE(wpa_connect(sys.runner, sys.env, "wlan0", "HomeNet", ""));
  EXPECT_EQ(sys.runner.texts(), (Strings{PKILL, STOP, RFKILL, LINK_UP, START}));
  // Ten 1-second waits for the socket follow the 2-second pause, and then the join fails.
  EXPECT_EQ(sys.env.sleeps, (std::vector<double>{2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
  EXPECT_TRUE(log.has("WARNING   wpa_supplicant socket not found at /run/wpa_supplicant/wlan0"));
}

// A clock whose third pause is when the supplicant's socket shows up.
class LateSocketEnv : public FakeEnv {
 public:
  using FakeEnv::FakeEnv;
  std::string socket;
  // Each pause is recorded first. When three are recorded (the 2-second pause and two 1-second
  // waits), the socket file is created, so the next check finds it.
  void sleep(double seconds) override {
    FakeEnv::sleep(seconds);
    if (sleeps.size() == 3) {
      std::filesystem::create_directories(std::filesystem::path(socket).parent_path());
      std::ofstream(socket) << "";
    }
  }
};

TEST(SupplicantPath, SocketAppearingLateIsWaitedFor) {
  System sys(false);
  LateSocketEnv env(sys.root.path());
  env.socket = sys.path("/run/wpa_supplicant/wlan0");
  sys.runner.on(STATUS, CommandResult{0, "wpa_state=COMPLETED\n", ""});
  EXPECT_TRUE(wpa_connect(sys.runner, env, "wlan0", "HomeNet", ""));
  // The fourth pause is the one before the single status poll.
  EXPECT_EQ(env.sleeps, (std::vector<double>{2, 1, 1, 1}));  // two socket checks failed, then the poll
}

TEST(SupplicantPath, OpenNetworkAndHostileSsidsGoInHex) {
  struct Case {
    std::string ssid, hex;
  } cases[] = {
      {"my \"net\"", "6d7920226e657422"},
      {"a;reboot", "613b7265626f6f74"},
      {"line\nfeed", "6c696e650a66656564"},
      {"Café", "436166c3a9"},
      {"' $(x) `y`", "27202428782920607960"},
      {std::string(32, 'Z'),
       [] {
         // Two hex digits per byte, so the 32-character SSID gives 64 digits.
         std::string h;
         for (int i = 0; i < 32; ++i) h += "5a";
         return h;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ssid);
    System sys(false);
    sys.socket_on_start();
    sys.runner.on(STATUS, CommandResult{0, "wpa_state=COMPLETED\n", ""});
    EXPECT_TRUE(wpa_connect(sys.runner, sys.env, "wlan0", c.ssid, ""));
    std::string text = read_file(sys.path(WPA_CONF)).value_or("");
    // With an empty passphrase the block has key_mgmt=NONE and no psk. The SSID appears only as
    // hex, so quotes, newlines and shell characters never reach the file as text.
    EXPECT_NE(text.find("network={\n  ssid=" + c.hex + "\n  key_mgmt=NONE\n}\n"), std::string::npos) << text;
    // The SSID reaches the supplicant only through the file and never appears in a command.
    for (const auto& call : sys.runner.calls()) EXPECT_EQ(call.cmd.text().find(c.ssid), std::string::npos);
  }
}

TEST(SupplicantPath, PlantedLinksAreNeverWrittenThrough) {
  System sys(false);
  sys.socket_on_start();
  sys.runner.on(STATUS, CommandResult{0, "wpa_state=COMPLETED\n", ""});
  std::string victim = sys.root.write("victim", "untouched");
  std::filesystem::create_directories(sys.path(WEXO_RUN_DIR));
  // A symlink is planted where the supplicant file goes, pointing at another file.
  std::filesystem::create_symlink(victim, sys.path(WPA_CONF));
  EXPECT_TRUE(wpa_connect(sys.runner, sys.env, "wlan0", "HomeNet", "s3cret-pass"));
  // The writer replaces the link with a new owner-only file instead of following it, so the target
  // keeps its contents.
  EXPECT_EQ(read_file(victim), "untouched");
  EXPECT_FALSE(std::filesystem::is_symlink(sys.path(WPA_CONF)));
  EXPECT_EQ(mode_of(sys.path(WPA_CONF)), 0600u);
}

TEST(Association, RunDirectoryThatIsALinkIsRefused) {
  for (bool debian : {true, false}) {
    LogCapture log;
    System sys(debian);
    std::string elsewhere = sys.root.path() + "/elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_directory_symlink(elsewhere, sys.path(WEXO_RUN_DIR));
    // Both paths refuse a run directory that is a symlink, and nothing is written into its target.
    EXPECT_FALSE(wpa_connect(sys.runner, sys.env, "wlan0", "HomeNet", "s3cret-pass"));
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    if (debian) {
      // The profile was created; the activation is refused and the profile removed.
      EXPECT_TRUE(log.has("WARNING   nmcli up failed: " + sys.path(WEXO_RUN_DIR) + " is not a directory"));
      EXPECT_EQ(sys.runner.texts().back(), "sudo nmcli connection delete wexo-HomeNet");
    } else {
      // The supplicant path writes its file before any command, so the refusal means no command
      // runs at all.
      EXPECT_TRUE(sys.runner.calls().empty());
      EXPECT_EQ(log.starting("WARNING   Could not write the supplicant file: ").size(), 1u);
    }
  }
}

TEST(SupplicantPath, PassphraseWithLineBreakRunsNothing) {
  for (const char* pw : {"abc\ndef", "abc\rdef"}) {
    LogCapture log;
    System sys(false);
    // Both line-break characters are refused before any file or command, because the passphrase is
    // written into a quoted line of the supplicant file.
    EXPECT_FALSE(wpa_connect(sys.runner, sys.env, "wlan0", "HomeNet", pw));
    EXPECT_TRUE(sys.runner.calls().empty());
    EXPECT_FALSE(file_exists(sys.path(WPA_CONF)));
    EXPECT_EQ(log.starting("WARNING").size(), 1u);
    // The single warning names the SSID, never the passphrase.
    EXPECT_NE(log.starting("WARNING")[0].find("HomeNet"), std::string::npos);
  }
}

TEST(Association, UnsafeInterfaceRunsNothingOnEitherPath) {
  for (bool debian : {true, false}) {
    // The cases are a separator, an empty name, a space, a slash and a 16-character name. Each is
    // refused on both paths before anything runs.
    for (const char* iface : {"wlan0;reboot", "", "wlan0 up", "wlan0/x", "sixteen-chars-xx"}) {
      LogCapture log;
      System sys(debian);
      EXPECT_FALSE(wpa_connect(sys.runner, sys.env, iface, "HomeNet", "pw"));
      EXPECT_TRUE(sys.runner.calls().empty());
      EXPECT_TRUE(log.has(std::string("WARNING wpa_connect: unsafe interface name rejected: '") + iface + "'"));
    }
  }
}

TEST(NmcliPath, AssociatesWithPassphraseOnlyInOwnerOnlyFile) {
  LogCapture log;
  System sys(true);
  const std::string pw = "p@ss \"word\"; rm -rf /";
  std::string seen_content;
  unsigned seen_mode = 0;
  std::string file = sys.path(NM_PASSWD_FILE);
  // The password file is removed right after activation, so its content and mode are captured
  // while the up command runs.
  sys.runner.on("sudo nmcli connection up", [&](const Command&) {
    seen_content = read_file(file).value_or("<missing>");
    seen_mode = mode_of(file);
    return CommandResult{0, "Connection successfully activated\n", ""};
  });
  // The first two state polls say disconnected and the third says connected: three polls with
  // three 1-second pauses.
  sys.runner.on(NM_STATE, CommandResult{0, "GENERAL.STATE:30 (disconnected)\n", ""}, 2);
  sys.runner.on(NM_STATE, CommandResult{0, "GENERAL.STATE:100 (connected)\n", ""});

  EXPECT_TRUE(wpa_connect(sys.runner, sys.env, "wlan0", "Home Net", pw));
  auto calls = sys.runner.calls();
  ASSERT_EQ(calls.size(), 6u);
  // The profile name is the SSID prefixed with "wexo-". Any profile of that name is deleted first,
  // so the add starts from nothing.
  EXPECT_EQ(calls[0].cmd.argv, (Strings{"sudo", "nmcli", "connection", "delete", "wexo-Home Net"}));
  EXPECT_EQ(calls[1].cmd.argv,
            (Strings{"sudo", "nmcli", "connection", "add", "type", "wifi", "ifname", "wlan0", "con-name",
                     "wexo-Home Net", "ssid", "Home Net", "wifi-sec.key-mgmt", "wpa-psk"}));
  EXPECT_EQ(calls[2].cmd.argv, (Strings{"sudo", "nmcli", "connection", "up", "wexo-Home Net", "ifname", "wlan0",
                                        "passwd-file", "/run/wexo/nmcli-passwd"}));
  for (size_t i : {3, 4, 5})
    EXPECT_EQ(calls[i].cmd.argv, (Strings{"nmcli", "-t", "-f", "GENERAL.STATE", "device", "show", "wlan0"}));
  for (const auto& call : calls) {
    // Every nmcli call, polls included, runs with a 60-second timeout.
    EXPECT_EQ(call.timeout, 60);
    for (const auto& arg : call.cmd.argv) EXPECT_EQ(arg.find("p@ss"), std::string::npos);
  }
  // The file holds one setting:value line, so the passphrase is written without quoting.
  EXPECT_EQ(seen_content, "802-11-wireless-security.psk:" + pw + "\n");
  EXPECT_EQ(seen_mode, 0600u);
  EXPECT_FALSE(file_exists(file));  // removed right after the activation
  EXPECT_EQ(sys.env.sleeps, (std::vector<double>{1, 1, 1}));
  // The poll lines are debug lines, below the log threshold.
  EXPECT_EQ(log.lines(), (Strings{"INFO Connecting wlan0 to SSID: Home Net", "INFO   Associated to Home Net"}));
}

TEST(NmcliPath, OpenNetworkHasNoSecuritySettings) {
  System sys(true);
  sys.runner.on(NM_STATE, CommandResult{0, "GENERAL.STATE:100 (connected)\n", ""});
  EXPECT_TRUE(wpa_connect(sys.runner, sys.env, "wlan0", "Cafe", ""));
  // An open network gets no key-mgmt setting on add and no passwd-file on up, so no password file
  // is written.
  EXPECT_EQ(sys.runner.texts(),
            (Strings{"sudo nmcli connection delete wexo-Cafe",
                     "sudo nmcli connection add type wifi ifname wlan0 con-name wexo-Cafe ssid Cafe",
                     "sudo nmcli connection up wexo-Cafe ifname wlan0", NM_STATE}));
}

TEST(NmcliPath, Failures) {
  struct Case {
    const char* name;
    CommandResult add, up;
    Strings commands;
    const char* warning;
  } cases[] = {
      {"add fails",
       {10, "", "Error: Failed to add 'wexo-HomeNet' connection: NetworkManager is not running.\n"},
       {0, "", ""},
       {"sudo nmcli connection delete wexo-HomeNet",
        "sudo nmcli connection add type wifi ifname wlan0 con-name wexo-HomeNet ssid HomeNet wifi-sec.key-mgmt "
        "wpa-psk"},
       "WARNING   nmcli add failed: Error: Failed to add 'wexo-HomeNet' connection: NetworkManager is not running."},
      {"up fails",
       {0, "Connection 'wexo-HomeNet' successfully added.\n", ""},
       {4, "", "Error: Connection activation failed: Secrets were required, but not provided\n"},
       {"sudo nmcli connection delete wexo-HomeNet",
        "sudo nmcli connection add type wifi ifname wlan0 con-name wexo-HomeNet ssid HomeNet wifi-sec.key-mgmt wpa-psk",
        "sudo nmcli connection up wexo-HomeNet ifname wlan0 passwd-file /run/wexo/nmcli-passwd",
        "sudo nmcli connection delete wexo-HomeNet"},
       "WARNING   nmcli up failed: Error: Connection activation failed: Secrets were required, but not provided"},
      {"up times out",
       {0, "", ""},
       {-1, "", "TIMEOUT"},
       {"sudo nmcli connection delete wexo-HomeNet",
        "sudo nmcli connection add type wifi ifname wlan0 con-name wexo-HomeNet ssid HomeNet wifi-sec.key-mgmt wpa-psk",
        "sudo nmcli connection up wexo-HomeNet ifname wlan0 passwd-file /run/wexo/nmcli-passwd",
        "sudo nmcli connection delete wexo-HomeNet"},
       "WARNING   nmcli up failed: TIMEOUT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    System sys(true);
    // on() returns the runner, so both handlers chain. Commands without a handler, such as the
    // delete, get the runner's default result.
    sys.runner.on("sudo nmcli connection add", c.add).on("sudo nmcli connection up", c.up);
    EXPECT_FALSE(wpa_connect(sys.runner, sys.env, "wlan0", "HomeNet", "secretpw"));
    // When add fails, nothing is deleted because no profile was made. When up fails or times out,
    // the new profile is deleted.
    EXPECT_EQ(sys.runner.texts(), c.commands);
    EXPECT_TRUE(log.has(c.warning));
    // The password file is gone after a failed or timed-out up as well, and no failure path
    // reaches the polling pauses.
    EXPECT_FALSE(file_exists(sys.path(NM_PASSWD_FILE)));
    EXPECT_TRUE(sys.env.sleeps.empty());
  }
}

TEST(NmcliPath, NeverConnectedAfterTwentyPolls) {
  LogCapture log;
  System sys(true);
  sys.runner.on(NM_STATE, CommandResult{0, "GENERAL.STATE:70 (connecting (getting IP configuration))\n", ""});
  EXPECT_FALSE(wpa_connect(sys.runner, sys.env, "wlan0", "HomeNet", ""));
  auto texts = sys.runner.texts();
  // One delete, add and up, twenty polls, then the closing delete of the profile makes 24
  // commands.
  ASSERT_EQ(texts.size(), 24u);
  EXPECT_EQ(Strings(texts.begin() + 3, texts.begin() + 23), repeated(NM_STATE, 20));
  EXPECT_EQ(texts.back(), "sudo nmcli connection delete wexo-HomeNet");
  EXPECT_EQ(sys.env.sleeps.size(), 20u);
  EXPECT_EQ(log.lines(),
            (Strings{"INFO Connecting wlan0 to SSID: HomeNet", "WARNING   Failed to associate to HomeNet via nmcli"}));
}

TEST(NmcliPath, HostileSsidsAreSingleArguments) {
  for (std::string ssid : {std::string("a b"), std::string("x\";reboot;\""), std::string("new\nline"),
                           std::string("Café ☕"), std::string(32, 'q'), std::string("-dash")}) {
    SCOPED_TRACE(ssid);
    System sys(true);
    sys.runner.on(NM_STATE, CommandResult{0, "GENERAL.STATE:100 (connected)\n", ""});
    EXPECT_TRUE(wpa_connect(sys.runner, sys.env, "wlan0", ssid, ""));
    auto calls = sys.runner.calls();
    // Indexes 9 and 11 are the con-name and ssid values. The SSID is passed as one argument, and a
    // leading dash sits where nmcli expects a value.
    EXPECT_EQ(calls[1].cmd.argv.at(9), "wexo-" + ssid);
    EXPECT_EQ(calls[1].cmd.argv.at(11), ssid);
    // Twelve arguments means an open network adds no security settings.
    EXPECT_EQ(calls[1].cmd.argv.size(), 12u);
  }
}

TEST(NmcliPath, PassphraseWithLineBreakRunsNothing) {
  LogCapture log;
  System sys(true);
  // The nmcli path refuses line breaks too, even though its password file is not quoted, so both
  // paths handle a passphrase the same way.
  EXPECT_FALSE(wpa_connect(sys.runner, sys.env, "wlan0", "HomeNet", "one\ntwo"));
  EXPECT_TRUE(sys.runner.calls().empty());
  EXPECT_EQ(log.starting("WARNING").size(), 1u);
}

TEST(Restore, DebianFamilyDeletesTestProfiles) {
  LogCapture log;
  System sys(true);
  sys.root.write("run/wexo/wexo-wpa.conf", "psk=\"secret\"");
  // Terse output escapes ':' and '\' with a backslash. Restore unescapes the names and deletes
  // only those that start with "wexo-", so "xwexo-" and the other profiles stay.
  sys.runner.on(
      "nmcli -t -f NAME connection show",
      CommandResult{0, "Wired connection 1\nwexo-HomeNet\nwexo-Home\\:Net\\\\5\npreconfigured\nxwexo-\n", ""});
  restore_networking(sys.runner, sys.env);
  EXPECT_EQ(sys.runner.texts(),
            (Strings{PKILL, "nmcli -t -f NAME connection show", "sudo nmcli connection delete wexo-HomeNet",
                     "sudo nmcli connection delete wexo-Home:Net\\5", "ip addr flush dev wlan0 2>/dev/null || true",
                     "dhcpcd -n eth0 2>/dev/null || true"}));
  // One 1-second pause after the pid kill; the remaining steps run without waiting.
  EXPECT_EQ(sys.env.sleeps, (std::vector<double>{1}));
  // The supplicant file, which can hold a passphrase, is removed on restore.
  EXPECT_FALSE(file_exists(sys.path(WPA_CONF)));
  EXPECT_EQ(log.lines(), (Strings{"INFO System wpa_supplicant restored"}));
}

TEST(Restore, OtherSystemsStartTheSupplicantServiceAgain) {
  LogCapture log;
  System sys(false);
  // Every command gets a failing result, and restore still runs every step and logs success.
  sys.runner.set_fallback(CommandResult{1, "", "failed"});  // results are ignored
  restore_networking(sys.runner, sys.env);
  EXPECT_EQ(sys.runner.texts(),
            (Strings{PKILL, "sudo systemctl start wpa_supplicant", "ip addr flush dev wlan0 2>/dev/null || true",
                     "dhcpcd -n eth0 2>/dev/null || true"}));
  // All restore commands are shell form, which is how their '|| true' and redirections take
  // effect.
  for (const auto& call : sys.runner.calls()) EXPECT_TRUE(call.cmd.is_shell());
  EXPECT_TRUE(log.has("INFO System wpa_supplicant restored"));
}

}  // namespace
}  // namespace wexo
