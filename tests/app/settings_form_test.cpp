/*
 * Tests the settings actions: `save_settings` (validation, trimming, number normalising, password
 * hashing, cron rewrite, demo refusal), `settings_page_view`, `run_now`, `clear_results_action`,
 * and `PosixDetachedStarter` with a real child process. `SettingsTest` builds on `AdminFixture`.
 * It adds a cron writer that records each interval it is handed into `cron_calls`, so a test can
 * tell whether a save ever reached the cron step. Most tests read the store's config before and
 * after an action, to show that a refused form leaves every key unchanged. `RecordingStarter`
 * takes the place of a process launcher, so `run_now` can be checked without starting anything.
 */
#include "settings_form.h"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "admin_fixture.h"
#include "identity.h"
#include "password.h"

namespace wexo::testing {
namespace {

// Each test gets a new fixture, so `cron_calls` starts empty in every test.
class SettingsTest : public AdminFixture {
 protected:
  // A cron writer that records the intervals it was given and answers error.
  CronUpdater recording_cron(std::optional<std::string> error = std::nullopt) {
    // The lambda copies `error`, so every call returns the same answer. `nullopt` means the
    // rewrite worked; a string is shown after "Could not update cron: ".
    return [this, error](const std::string& interval) {
      cron_calls.push_back(interval);
      return error;
    };
  }
  // Intervals in call order. Empty means `save_settings` stopped before the cron step.
  std::vector<std::string> cron_calls;
};

// Joins category and text so a whole flash list is compared in one assertion, e.g. {"error", "DNS
// host contains invalid characters."} becomes the `DNS_MSG` string.
std::vector<std::string> texts(const std::vector<Flash>& flashes) {
  std::vector<std::string> out;
  for (const auto& f : flashes) out.push_back(f.category + ": " + f.text);
  return out;
}

// The last case below lists the fields in a different order from the expected flashes, so errors
// come out in this fixed order: host, DNS, URL, interval, ping.
const std::string HOST_MSG = "error: External IP/host contains invalid characters.";
const std::string DNS_MSG = "error: DNS host contains invalid characters.";
const std::string URL_MSG = "error: Webpage URL must start with http:// or https://.";
const std::string INTERVAL_MSG = "error: Test interval must be a whole number of minutes from 1 to 60.";
const std::string PING_MSG = "error: Ping count must be a whole number from 1 to 100.";
const std::string SAVED = "success: Settings saved.";

// The edges: a host name of 253 characters passes and 254 fails, for both host fields. Bracketed
// IPv6 and raw UTF-8 bytes pass, while ';' and spaces fail. A URL needs http or https in any
// letter case and a host, and is refused with '&'. The interval runs from 1 to 60 and the ping
// count from 1 to 100. A value too large for an integer is refused, not wrapped.
TEST_F(SettingsTest, ValidationRulesAtTheirEdges) {
  struct Case {
    Form form;
    std::vector<std::string> flashes;
  } cases[] = {
      {{{"external_ip", std::string(253, 'a')}}, {SAVED}},
      {{{"external_ip", std::string(254, 'a')}}, {HOST_MSG}},
      {{{"external_ip", "[2001:db8::1]"}}, {SAVED}},
      {{{"external_ip", "8.8.8.8;reboot"}}, {HOST_MSG}},
      {{{"external_ip", "h\xC3\xB6st.example"}}, {SAVED}},
      {{{"dns_host", "bad host"}}, {DNS_MSG}},
      {{{"dns_host", std::string(254, 'b')}}, {DNS_MSG}},
      {{{"curl_url", "HTTPS://example.com:8080/path?q=1"}}, {SAVED}},
      {{{"curl_url", "ftp://example.com/file"}}, {URL_MSG}},
      {{{"curl_url", "http://"}}, {URL_MSG}},
      {{{"curl_url", "http:///path"}}, {URL_MSG}},
      {{{"curl_url", "http://example.com/?a=1&b=2"}}, {URL_MSG}},
      {{{"curl_url", "example.com"}}, {URL_MSG}},
      {{{"interval_min", "1"}}, {SAVED}},
      {{{"interval_min", "60"}}, {SAVED}},
      {{{"interval_min", "0"}}, {INTERVAL_MSG}},
      {{{"interval_min", "-5"}}, {INTERVAL_MSG}},
      {{{"interval_min", "61"}}, {INTERVAL_MSG}},
      {{{"interval_min", "ten"}}, {INTERVAL_MSG}},
      {{{"interval_min", "1.5"}}, {INTERVAL_MSG}},
      {{{"interval_min", "99999999999999999999"}}, {INTERVAL_MSG}},
      {{{"ping_count", "100"}}, {SAVED}},
      {{{"ping_count", "101"}}, {PING_MSG}},
      {{{"ping_count", "0"}}, {PING_MSG}},
      {{{"ping_count", "ten"}}, {PING_MSG}},
      {{{"external_ip", "a;b"}, {"dns_host", "c d"}}, {HOST_MSG, DNS_MSG}},
      {{{"ping_count", "x"}, {"interval_min", "y"}, {"curl_url", "ftp://a"}, {"dns_host", "|"}, {"external_ip", "&"}},
       {HOST_MSG, DNS_MSG, URL_MSG, INTERVAL_MSG, PING_MSG}},
  };
  for (const auto& c : cases) {
    // Every case has at least one field, so `begin()` always names one and tells the failing case
    // apart.
    SCOPED_TRACE(c.form.begin()->first + "=" + c.form.begin()->second);
    ConfigMap before = store.get_config();
    // `cron_calls` builds up across cases but is not checked here.
    ActionResult r = save_settings(ctx(), c.form, recording_cron());
    // The redirect is `/settings` whether the form was saved or refused.
    EXPECT_EQ(r.redirect, "/settings");
    EXPECT_EQ(texts(r.flashes), c.flashes);
    ConfigMap after = store.get_config();
    // Only pure successes compare stored values with the form. Their values are already plain
    // trimmed digits or text, so they round-trip unchanged. Any error must leave the config
    // exactly as before, which shows that validation is all or nothing.
    if (c.flashes == std::vector<std::string>{SAVED}) {
      for (const auto& [key, value] : c.form) EXPECT_EQ(after[key], value);
    } else {
      EXPECT_EQ(after, before);
    }
  }
}

// `ssid_24` is valid but is not stored, because the host error refuses the whole form. "MyNetwork"
// is the fixture's value, and cron is never touched.
TEST_F(SettingsTest, OneInvalidFieldSavesNothingElse) {
  ActionResult r = save_settings(ctx(), {{"external_ip", "1.1.1.1;id"}, {"ssid_24", "NewNet"}}, recording_cron());
  EXPECT_EQ(texts(r.flashes), std::vector<std::string>{HOST_MSG});
  EXPECT_EQ(store.get_config()["ssid_24"], "MyNetwork");
  EXPECT_TRUE(cron_calls.empty());
}

// A form with one field writes that key alone. Every other stored key is compared to its old
// value, and cron receives "10".
TEST_F(SettingsTest, OnlyIntervalSavesOnlyThatKeyAndRewritesCron) {
  ConfigMap before = store.get_config();
  ActionResult r = save_settings(ctx(), {{"interval_min", "10"}}, recording_cron());
  EXPECT_EQ(texts(r.flashes), std::vector<std::string>{SAVED});
  ConfigMap expected = before;
  expected["interval_min"] = "10";
  EXPECT_EQ(store.get_config(), expected);
  EXPECT_EQ(cron_calls, std::vector<std::string>{"10"});
}

// Every form key is sent either empty or as spaces, and a blank value counts as absent. So the
// stored `collector_url`, `pass_24` and interval "7" all survive, and cron is still rewritten with
// the stored "7".
TEST_F(SettingsTest, EmptyAndBlankFieldsKeepStoredValues) {
  store.set_config({{"collector_url", "http://collector.lan:8080"}, {"pass_24", "secret"}, {"interval_min", "7"}});
  ConfigMap before = store.get_config();
  Form form;
  // Alternates by key length between "" and three spaces, so both kinds of blank are covered.
  for (const auto& key : settings_form_keys()) form[key] = key.size() % 2 ? "" : "   ";
  form["auth_pass"] = "  \t ";
  ActionResult r = save_settings(ctx(), form, recording_cron());
  EXPECT_EQ(texts(r.flashes), std::vector<std::string>{SAVED});
  EXPECT_EQ(store.get_config(), before);
  // The cron line is rewritten on every save, with the stored interval.
  EXPECT_EQ(cron_calls, std::vector<std::string>{"7"});
}

// Text fields are stored trimmed. Numbers are trimmed and then written without leading zeros: "07"
// becomes "7" and " 010 " becomes "10", read as decimal. Cron gets the normalised "7".
TEST_F(SettingsTest, EveryKeyIsSavedTrimmedAndNumbersAsPlainDigits) {
  Form form = {{"ssid_24", " Home "},
               {"pass_24", "p24"},
               {"ssid_5", "Home 5G"},
               {"pass_5", "p5"},
               {"external_ip", "1.1.1.1"},
               {"dns_host", "example.org"},
               {"curl_url", "http://e.org/"},
               {"iface", "wlan1"},
               {"interval_min", "07"},
               {"speedtest_enabled", "false"},
               {"ping_count", " 010 "},
               {"auth_user", "owner"},
               {"update_channel", "beta"},
               {"ota_auto_update", "true"},
               {"collector_url", "http://c.lan"},
               {"collector_api_key", "k-1"}};
  save_settings(ctx(), form, recording_cron());
  ConfigMap cfg = store.get_config();
  for (const auto& [key, value] : form) {
    // These two change beyond trimming and are checked on their own below.
    if (key == "interval_min" || key == "ping_count") continue;
    EXPECT_EQ(cfg[key], trim(value)) << key;
  }
  EXPECT_EQ(cfg["interval_min"], "7");
  EXPECT_EQ(cfg["ping_count"], "10");
  EXPECT_EQ(cron_calls, std::vector<std::string>{"7"});
}

// The password is trimmed before hashing: "  n3w-pass " verifies as "n3w-pass". The fixture's
// earlier "pluvo" no longer verifies.
TEST_F(SettingsTest, PasswordIsStoredAsItsHash) {
  save_settings(ctx(), {{"auth_pass", "  n3w-pass "}}, recording_cron());
  std::string stored = store.get_config()["auth_pass"];
  EXPECT_TRUE(is_password_hash(stored));
  EXPECT_TRUE(verify_password("n3w-pass", stored));
  EXPECT_FALSE(verify_password("pluvo", stored));
}

// A failed cron rewrite does not undo the save. `SAVED` comes first, then the error with the
// writer's text appended.
TEST_F(SettingsTest, FailedCronRewriteIsReportedAfterTheSave) {
  ActionResult r = save_settings(ctx(), {{"ssid_24", "Net"}}, recording_cron("Permission denied"));
  EXPECT_EQ(texts(r.flashes), (std::vector<std::string>{SAVED, "error: Could not update cron: Permission denied"}));
  EXPECT_EQ(store.get_config()["ssid_24"], "Net");
}

// Demo mode returns one error and the usual redirect. It stores nothing and never calls cron.
TEST_F(SettingsTest, DemoModeIsReadOnly) {
  ActionResult r = save_settings(ctx(true), {{"ssid_24", "Net"}, {"interval_min", "9"}}, recording_cron());
  EXPECT_EQ(texts(r.flashes), std::vector<std::string>{"error: Settings are read-only in the public demo."});
  EXPECT_EQ(r.redirect, "/settings");
  EXPECT_EQ(store.get_config()["ssid_24"], "MyNetwork");
  EXPECT_TRUE(cron_calls.empty());
}

// Passwords, the password hash and both API keys must appear nowhere in the dumped view. The view
// has `has_*` flags instead, which are true only for a non-empty value. The fourth argument is
// exposed only in the call where both flags are true, and a missing `eth_ip` becomes "".
TEST(SettingsPageView, HidesSecretsAndGivesSwitchesAsFlags) {
  ConfigMap cfg = {{"ssid_24", "Home"},
                   {"pass_24", "hunter2"},
                   {"pass_5", ""},
                   {"auth_pass", "pbkdf2_sha256$1$a$b"},
                   {"collector_api_key", "key-9"},
                   {"speedtest_enabled", "TRUE"},
                   {"ota_auto_update", "True"}};
  auto view = settings_page_view(cfg, false, false, "collector-own-key", std::string("192.168.1.20"));
  std::string dumped = view.dump();
  // Searching the whole dump, not just `cfg`, catches a secret leaked under any other key.
  for (const char* secret : {"hunter2", "pbkdf2_sha256", "key-9", "collector-own-key"})
    EXPECT_EQ(dumped.find(secret), std::string::npos) << secret;
  EXPECT_EQ(view["cfg"]["ssid_24"], "Home");
  EXPECT_FALSE(view["cfg"].contains("pass_24"));
  EXPECT_EQ(view["has_pass_24"], true);
  EXPECT_EQ(view["has_pass_5"], false);
  EXPECT_EQ(view["has_collector_api_key"], true);
  EXPECT_EQ(view["eth_ip"], "192.168.1.20");
  EXPECT_EQ(view["speedtest_enabled"], true);  // any letter case means on
  EXPECT_EQ(view["ota_auto_update"], false);   // only the exact "true" means on
  EXPECT_EQ(view["collector_api_key"], "");

  auto collector = settings_page_view(cfg, true, true, "collector-own-key", std::nullopt);
  EXPECT_EQ(collector["collector_api_key"], "collector-own-key");
  EXPECT_EQ(collector["eth_ip"], "");
  EXPECT_EQ(collector["demo_mode"], true);
}

// Records what would have been started.
class RecordingStarter : public DetachedStarter {
 public:
  // Records the argv and returns `answer` unchanged, so a test can script a failure.
  StartResult start(const std::vector<std::string>& argv) override {
    started.push_back(argv);
    return answer;
  }
  std::vector<std::vector<std::string>> started;
  // Pid and error text; the default is a started process with no error.
  StartResult answer{4242, ""};
};

// `run_now` starts exactly one argv, the program directory plus "/prog/monitor". A result with pid
// -1 and an error throws `runtime_error`. In demo mode the starter is never called and the
// redirect is still "/".
TEST_F(SettingsTest, RunNowStartsTheMonitorOfTheProgramDirectory) {
  RecordingStarter starter;
  ActionResult r = run_now(ctx(), starter);
  EXPECT_EQ(r.redirect, "/");
  EXPECT_EQ(texts(r.flashes), std::vector<std::string>{"info: Test run started in background."});
  ASSERT_EQ(starter.started.size(), 1u);
  EXPECT_EQ(starter.started[0], std::vector<std::string>{dir.path() + "/prog/monitor"});

  starter.answer = {-1, "No such file or directory"};
  EXPECT_THROW(run_now(ctx(), starter), std::runtime_error);

  RecordingStarter demo_starter;
  ActionResult demo = run_now(ctx(true), demo_starter);
  EXPECT_EQ(texts(demo.flashes), std::vector<std::string>{"error: Disabled in the public demo."});
  EXPECT_EQ(demo.redirect, "/");
  EXPECT_TRUE(demo_starter.started.empty());
}

class ClearResultsTest : public AdminFixture {
 protected:
  // Fills each table with a known count (2 results, 1 stat, 1 scan row, 1 config key), so the test
  // can show which tables a clear empties.
  void seed() {
    int64_t now = store.now();
    store.insert_result({{"ts", now}, {"band", "2.4GHz"}});
    store.insert_result({{"ts", now}, {"band", "5GHz"}});
    store.insert_system_stat({{"ts", now}, {"cpu_pct", 5.0}});
    store.insert_spectrum_scan({{{"ts", now}, {"ssid", "Other"}, {"channel", 6}}});
    store.set_config({{"ssid_24", "Kept"}});
  }
  // The table name is joined into the SQL text and is only ever given literal names here.
  int count(const char* table) {
    auto db = store.get_conn();
    return db.execAndGet(std::string("SELECT COUNT(*) FROM ") + table).getInt();
  }
};

// Only exactly "yes" confirms. A missing field, "Yes", "yes " and "" all cancel and go back to
// `/settings`. A clear empties `results` and `system_stats` but keeps `spectrum_scan` and config,
// then redirects to "/".
TEST_F(ClearResultsTest, OnlyTheExactConfirmationClears) {
  seed();
  for (const Form& form : {Form{}, Form{{"confirm", "Yes"}}, Form{{"confirm", "yes "}}, Form{{"confirm", ""}}}) {
    ActionResult r = clear_results_action(ctx(), form);
    EXPECT_EQ(texts(r.flashes), std::vector<std::string>{"error: Clear cancelled — confirmation not received."});
    EXPECT_EQ(r.redirect, "/settings");
    EXPECT_EQ(count("results"), 2);
  }
  ActionResult r = clear_results_action(ctx(), {{"confirm", "yes"}});
  EXPECT_EQ(texts(r.flashes), std::vector<std::string>{"success: All results cleared."});
  EXPECT_EQ(r.redirect, "/");
  EXPECT_EQ(count("results"), 0);
  EXPECT_EQ(count("system_stats"), 0);
  EXPECT_EQ(count("spectrum_scan"), 1);
  EXPECT_EQ(store.get_config()["ssid_24"], "Kept");
}

// Demo mode refuses even a correct confirmation and deletes nothing from either table.
TEST_F(ClearResultsTest, DemoModeClearsNothing) {
  seed();
  ActionResult r = clear_results_action(ctx(true), {{"confirm", "yes"}});
  EXPECT_EQ(texts(r.flashes), std::vector<std::string>{"error: Disabled in the public demo."});
  EXPECT_EQ(r.redirect, "/settings");
  EXPECT_EQ(count("results"), 2);
  EXPECT_EQ(count("system_stats"), 1);
}

// Waits (bounded) until pid no longer exists at all: neither running nor a
// zombie waiting to be reaped.
bool gone(pid_t pid) {
  // Polls up to 1000 times, 10 ms apart, so about 10 s. Signal 0 only checks that the pid exists.
  // ESRCH comes only once the process has been reaped, so an unreaped zombie keeps this loop
  // waiting.
  for (int i = 0; i < 1000; ++i) {
    if (kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The script writes an environment variable into the file named by its first argument. The
// variable is set before `start`, so the output proves both that the environment was inherited and
// that the argv was passed. `gone` proves the child was reaped.
TEST(DetachedStarter, RealChildRunsWithTheConsolesEnvironmentAndIsReaped) {
  TempDir dir;
  std::string script = dir.write("prog.sh", "#!/bin/sh\necho \"$WEXO_DETACHED_MARK\" > \"$1\"\n");
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  setenv("WEXO_DETACHED_MARK", "inherited", 1);
  StartResult r = PosixDetachedStarter().start({script, dir.file("out.txt")});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_TRUE(gone(r.pid));
  EXPECT_EQ(read_file(dir.file("out.txt")).value_or(""), "inherited\n");
}

// A program that cannot be started comes back as `ok() == false`, with the path in the error text,
// instead of an exception.
TEST(DetachedStarter, MissingProgramIsReportedNotThrown) {
  StartResult r = PosixDetachedStarter().start({"/nonexistent/monitor"});
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.error.find("/nonexistent/monitor"), std::string::npos);
}

}  // namespace
}  // namespace wexo::testing
