// The real app program on 127.0.0.1, driven by a real HTTP client.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <iostream>

#include "app_process.h"
#include "device_store.h"
#include "password.h"
#include "paths.h"

namespace wexo::testing {
namespace {

// Returns the Location header, or "<no answer>" when the request got no response at all. A missing
// answer then fails the comparison with a readable value instead of dereferencing an empty result.
std::string location(const httplib::Result& r) { return r ? r->get_header_value("Location") : "<no answer>"; }

// Saves step 2 of the wizard and completes setup; the browser ends logged in.
void complete_setup(AppProcess& app, Browser& b, const std::string& password = "correct horse") {
  // Step 2 carries the Wi-Fi and owner fields and must redirect to step 3. GET /setup/complete
  // must then answer 200. A failing ASSERT_ here returns only from this helper, so the calling
  // test keeps running.
  auto saved = b.post(
      "/setup?step=2",
      {{"step", "wifi"}, {"ssid_24", "Home"}, {"pass_24", "pw24"}, {"username", "owner"}, {"password", password}});
  ASSERT_EQ(saved->status, 302);
  ASSERT_EQ(location(saved), "/setup?step=3");
  auto done = b.get("/setup/complete");
  ASSERT_EQ(done->status, 200);
  (void)app;
}

TEST(ConsoleProcess, FirstStartCreatesKeyAndCronAndGatesToSetup) {
  AppProcess app;
  app.start();
  // A port above zero shows the child got as far as listening. On failure, the app log is printed
  // to show why it did not.
  ASSERT_GT(app.port, 0) << read_file(app.log()).value_or("");
  struct stat st {};
  // The first start must create a 32-byte key file that only its owner can read and write (mode
  // 0600).
  ASSERT_EQ(::stat((app.install() + "/.secret_key").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 32);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The generated cron line runs the installed monitor every five minutes as root and appends its
  // output to cron.log in the install directory.
  EXPECT_EQ(read_file(app.dir.file("root/etc/cron.d/wexo")).value_or(""),
            "*/5 * * * * root " + app.install() + "/monitor >> " + app.install() + "/cron.log 2>&1\n");

  Browser b(app);
  // Before setup, every gated path redirects to /setup, including an unknown one that would
  // otherwise be a 404.
  for (const char* path : {"/", "/graphs", "/api/results", "/nowhere"}) EXPECT_EQ(location(b.get(path)), "/setup");
  // These open paths answer without setup or login.
  for (const char* path : {"/login", "/eula", "/oss", "/setup", "/static/chart.min.js", "/static/style.css"})
    EXPECT_EQ(b.get(path)->status, 200) << path;
  EXPECT_EQ(b.get("/static/chart.min.js")->get_header_value("Content-Type"), "application/javascript; charset=utf-8");
  // The ingest POST is gated like the pages.
  EXPECT_EQ(location(b.post("/api/ingest", {})), "/setup");
}

TEST(ConsoleProcess, WizardToDashboardThenSetupNeedsLogin) {
  AppProcess app;
  app.start();
  Browser b(app);
  // A step-2 post without a password is not saved. The form comes back with 200 and an error
  // message instead of a redirect.
  auto refused = b.post("/setup?step=2", {{"step", "wifi"}, {"ssid_24", "Home"}, {"username", "owner"}});
  EXPECT_EQ(refused->status, 200);
  EXPECT_NE(refused->body.find("Please choose a console password."), std::string::npos);

  complete_setup(app, b);
  // Without Max-Age, the cookie set by completing setup lasts only as long as the browser session.
  EXPECT_EQ(b.last_set_cookie.find("Max-Age"), std::string::npos) << "completion logs in for the browser session";
  EXPECT_NE(b.last_set_cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(b.last_set_cookie.find("SameSite=Lax"), std::string::npos);
  EXPECT_TRUE(file_exists(app.install() + "/.provisioned"));
  EXPECT_EQ(b.get("/")->status, 200);

  // A second browser without the cookie shows what changes once the device is provisioned. Setup
  // now needs a login, and the query string is dropped from next. An unknown path is a plain 404,
  // and POST / is 405 even before login.
  Browser stranger(app);
  EXPECT_EQ(location(stranger.get("/setup")), "/login?next=/setup");
  EXPECT_EQ(location(stranger.get("/graphs?hours=6")), "/login?next=/graphs");
  EXPECT_EQ(stranger.get("/nowhere")->status, 404);
  EXPECT_EQ(stranger.post("/", {})->status, 405);
}

TEST(ConsoleProcess, LoginWithHashedAndClearTextPasswords) {
  AppProcess app;
  app.start();
  Browser setup(app);
  complete_setup(app, setup, "correct horse");
  // Setup stores the password as a hash, not as the text that was typed.
  EXPECT_TRUE(is_password_hash(DeviceStore(app.db()).get_config()["auth_pass"]));

  Browser b(app);
  auto wrong = b.post("/login", {{"username", "owner"}, {"password", "wrong"}});
  EXPECT_EQ(wrong->status, 200);
  EXPECT_NE(wrong->body.find("Invalid username or password."), std::string::npos);
  // The login answer must not be cached, not even a failed one.
  EXPECT_EQ(wrong->get_header_value("Cache-Control"), "no-store, no-cache, must-revalidate");

  // Blanks around the username are ignored, and a local next path is honoured.
  auto ok = b.post("/login?next=/graphs", {{"username", " owner "}, {"password", "correct horse"}});
  EXPECT_EQ(location(ok), "/graphs");
  EXPECT_NE(b.last_set_cookie.find("Max-Age="), std::string::npos) << "the form login is persistent";
  EXPECT_EQ(b.get("/graphs")->status, 200);

  // Overwriting the stored value with clear text shows that login also accepts a password that is
  // not hashed.
  DeviceStore(app.db()).set_config({{"auth_pass", "plain-old"}});
  // Only a local path that starts with a single slash survives as the redirect target.
  // Protocol-relative paths, encoded backslashes, absolute URLs and an empty value all fall back
  // to "/".
  const struct {
    const char* next;
    const char* want;
  } cases[] = {{"/spectrum", "/spectrum"}, {"//elsewhere/x", "/"},     {"/%5Celsewhere", "/"},
               {"%5C%5Celsewhere", "/"},   {"http://elsewhere/", "/"}, {"", "/"}};
  for (const auto& c : cases) {
    // Each case uses a new browser, so no cookie from an earlier case affects the redirect.
    Browser fresh(app);
    auto r = fresh.post(std::string("/login?next=") + c.next, {{"username", "owner"}, {"password", "plain-old"}});
    EXPECT_EQ(location(r), c.want) << c.next;
  }
  // The username is compared case-sensitively, so "Owner" gets the form again.
  Browser upper(app);
  EXPECT_EQ(upper.post("/login", {{"username", "Owner"}, {"password", "plain-old"}})->status, 200);
}

TEST(ConsoleProcess, ForgedCookiesAreAnonymousAndKeysSurviveRestarts) {
  AppProcess app;
  app.start();
  Browser b(app);
  complete_setup(app, b);
  ASSERT_EQ(b.get("/")->status, 200);

  Browser forger(app);
  // The copied cookie is changed at index 5 by swapping between 'A' and 'B', which always alters
  // it. The altered cookie must count as not logged in.
  forger.cookie = b.cookie;
  forger.cookie[5] = forger.cookie[5] == 'A' ? 'B' : 'A';
  EXPECT_EQ(location(forger.get("/")), "/login?next=/");
  // Malformed Cookie headers (empty value, dots only, bytes that are not UTF-8, no name) are all
  // treated as anonymous and still get an answer.
  for (const char* junk : {"wexo_session=", "wexo_session=....", "wexo_session=\xff\xfe", ";;;=="}) {
    // A raw client sends the header exactly as written, bypassing the Browser's own cookie
    // handling.
    auto c = app.client();
    auto r = c.Get("/", {{"Cookie", junk}});
    ASSERT_TRUE(r) << junk;
    EXPECT_EQ(location(r), "/login?next=/") << junk;
  }

  // After a restart the old cookie is still accepted, which shows the key is read back from its
  // file and not created again.
  app.stop();
  app.start();
  EXPECT_EQ(b.get("/")->status, 200) << "the key file is reused";
}

TEST(ConsoleProcess, DataEndpointsWithRowsInAndOutOfTheWindow) {
  AppProcess app;
  app.start();
  Browser b(app);
  complete_setup(app, b);
  DeviceStore store(app.db());
  // Timestamps follow the wall clock because the child process uses it. Two results fall in the
  // default window and one is 30 hours old. One system stat is recent and one is 40 hours old.
  const int64_t now = std::time(nullptr);
  store.insert_result({{"ts", now - 60}, {"band", "2.4GHz"}, {"ping_gw_ms", 2.0}});
  store.insert_result({{"ts", now - 120}, {"band", "5GHz"}, {"ping_gw_ms", 4.0}});
  store.insert_result({{"ts", now - 30 * 3600}, {"band", "5GHz"}, {"ping_gw_ms", 9.0}});
  store.insert_system_stat({{"ts", now - 30}, {"cpu_pct", 12.5}});
  store.insert_system_stat({{"ts", now - 40 * 3600}, {"cpu_pct", 99.0}});
  store.insert_spectrum_scan(
      {{{"ts", now - 30}, {"ssid", "Home"}, {"channel", 6}, {"signal_dbm", -50}, {"band", "2.4GHz"}, {"our_ssid", 1}}});

  // Checks status 200 and the JSON content type, then parses the body.
  auto json = [&](const std::string& target) {
    auto r = b.get(target);
    EXPECT_EQ(r->status, 200) << target;
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json") << target;
    return nlohmann::json::parse(r->body);
  };
  EXPECT_EQ(json("/api/results").size(), 2u);
  EXPECT_EQ(json("/api/results?hours=48").size(), 3u);
  EXPECT_EQ(json("/api/results?band=5GHz").size(), 1u);
  // The summary has one row per band. Both bands have recent rows, so widening the window to 48
  // hours still gives two rows.
  EXPECT_EQ(json("/api/summary").size(), 2u);
  EXPECT_EQ(json("/api/summary?hours=48").size(), 2u);
  EXPECT_EQ(json("/api/system").size(), 1u);
  EXPECT_EQ(json("/api/system?hours=48").size(), 2u);
  EXPECT_EQ(json("/api/system/latest")["cpu_pct"], 12.5);
  EXPECT_EQ(json("/api/spectrum").size(), 1u);
  EXPECT_EQ(json("/api/spectrum/history").size(), 1u);
  // This install has no monitor.log yet, so the log endpoint reports that in its error field.
  EXPECT_EQ(json("/api/log")["error"], "Log file not found yet");

  // A failure is answered with 500 for that request only.
  auto bad = b.get("/api/results?hours=abc");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 500);
  // The 500 answer does not echo the bad value, and the next request is served normally.
  EXPECT_EQ(bad->body.find("abc"), std::string::npos);
  EXPECT_EQ(json("/api/summary").size(), 2u);
  EXPECT_TRUE(app.running());
}

TEST(ConsoleProcess, CrossSitePostsAreRefused) {
  AppProcess app;
  app.start();
  Browser b(app);
  complete_setup(app, b);
  // A harmless POST: clearing without the confirmation only redirects. (Run-now
  // would start the real monitor, which this installation does not hold.)
  const std::string host = "127.0.0.1:" + std::to_string(app.port);
  // A POST whose Origin or Referer names another site gets 403. A same-host Origin, or no such
  // header, lets the clearing redirect go through.
  EXPECT_EQ(b.post("/clear-results", {}, {{"Origin", "http://evil.example"}})->status, 403);
  EXPECT_EQ(b.post("/clear-results", {}, {{"Referer", "http://evil.example/page"}})->status, 403);
  EXPECT_EQ(b.post("/clear-results", {}, {{"Origin", "http://" + host}})->status, 302);
  EXPECT_EQ(b.post("/clear-results", {})->status, 302);
  Browser attacker(app);
  // Login from another site's Origin is refused too, and no session cookie is set.
  EXPECT_EQ(
      attacker
          .post("/login", {{"username", "owner"}, {"password", "correct horse"}}, {{"Origin", "http://evil.example"}})
          ->status,
      403);
  EXPECT_TRUE(attacker.cookie.empty());
}

TEST(ConsoleProcess, BadInputGetsA4xxAndTheServiceGoesOn) {
  AppProcess app;
  app.start();
  Browser b(app);
  complete_setup(app, b);

  auto c = app.client();
  // A 70 MiB form body, used to check the size refusal.
  std::string huge(70 * 1024 * 1024, 'a');
  auto big = c.Post("/login", huge, "application/x-www-form-urlencoded");
  // The server may close before the client has sent everything; when an
  // answer arrives, it is the refusal.
  if (big) {
    EXPECT_EQ(big->status, 413);
  }

  auto c2 = app.client();
  // Only some 4xx or 5xx is required for the 20000-byte header and the 20000-character URI; the
  // exact code is not checked.
  auto long_header = c2.Get("/login", {{"X-Long", std::string(20000, 'h')}});
  ASSERT_TRUE(long_header);
  EXPECT_GE(long_header->status, 400);

  auto c3 = app.client();
  auto long_uri = c3.Get(("/login?next=/" + std::string(20000, 'x')).c_str());
  ASSERT_TRUE(long_uri);
  EXPECT_GE(long_uri->status, 400);

  // NUL and other non-text bytes in the fields just fail the login with the form (200).
  auto binary = b.post("/login", {{"username", std::string("\x00\xff\xfe<", 4)}, {"password", "\x01\x02"}});
  EXPECT_EQ(binary->status, 200);
  // An hours value too large for a 64-bit integer gives 500, and the service keeps running.
  EXPECT_EQ(b.get("/?hours=9999999999999999999999")->status, 500);
  // A negative line count is still answered with 200.
  EXPECT_EQ(b.get("/api/log?lines=-5")->status, 200);
  EXPECT_EQ(b.get("/")->status, 200) << "still serving";
  EXPECT_TRUE(app.running());
}

TEST(ConsoleProcess, MarkupFromTheAirIsShownAsText) {
  AppProcess app;
  app.start();
  Browser b(app);
  complete_setup(app, b);
  // Markup in a stored network name and in the monitor log. The dashboard must escape it. The log
  // API returns it unchanged inside JSON with nosniff, so a browser does not read it as HTML.
  DeviceStore(app.db()).set_config({{"ssid_24", "<script>alert(1)</script>"}});
  std::ofstream(app.install() + "/monitor.log") << "<img src=x onerror=alert(2)>\n";
  auto dash = b.get("/");
  EXPECT_EQ(dash->body.find("<script>alert(1)"), std::string::npos);
  EXPECT_NE(dash->body.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  auto log = b.get("/api/log");
  EXPECT_EQ(log->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(log->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(nlohmann::json::parse(log->body)["lines"][0], "<img src=x onerror=alert(2)>\n");
}

TEST(ConsoleProcess, DemoModeLogsEveryoneInAndRefusesSetup) {
  AppProcess app;
  // The demo flag is given through the environment.
  app.start({{"WEXO_DEMO_MODE", "1"}});
  Browser b(app);
  // In demo mode the setup POST is redirected back without saving, so ssid_24 keeps the value
  // "MyNetwork". Completion also redirects and writes no flag file.
  auto refused = b.post("/setup", {{"step", "wifi"}, {"ssid_24", "Home"}, {"password", "pw"}});
  EXPECT_EQ(location(refused), "/setup");
  EXPECT_EQ(DeviceStore(app.db()).get_config()["ssid_24"], "MyNetwork");
  EXPECT_EQ(b.get("/setup/complete")->status, 302);
  EXPECT_FALSE(file_exists(app.install() + "/.provisioned"));

  // Once a real network name is stored, GET /login logs the visitor in and redirects to /, using a
  // browser-session cookie.
  DeviceStore(app.db()).set_config({{"ssid_24", "DemoNet"}});
  auto login = b.get("/login");
  EXPECT_EQ(location(login), "/");
  EXPECT_EQ(b.last_set_cookie.find("Max-Age"), std::string::npos);
  auto dash = b.get("/");
  EXPECT_EQ(dash->status, 200);
  EXPECT_NE(dash->body.find("Public demo"), std::string::npos);
}

// The config is written before the start so the device is not sent to setup. "true" is not "1", so
// demo mode stays off and the login page is shown normally.
TEST(ConsoleProcess, DemoModeNeedsExactlyOne) {
  AppProcess app;
  DeviceStore(app.db()).init_db();
  DeviceStore(app.db()).set_config({{"ssid_24", "Net"}});
  app.start({{"WEXO_DEMO_MODE", "true"}});
  Browser b(app);
  EXPECT_EQ(b.get("/login")->status, 200);
}

// DEMO_PORT=0 is used when there is no --port, and the child still reports a port above zero. A
// non-numeric --port exits with status 2. A non-numeric DEMO_PORT exits with status 1.
TEST(ConsoleProcess, PortChoiceAndBadPorts) {
  AppProcess app;
  app.start({{"DEMO_PORT", "0"}}, {});
  EXPECT_GT(app.port, 0) << "DEMO_PORT read when there is no --port";
  app.stop();
  app.start({}, {"--port", "eighty"});
  EXPECT_EQ(app.exit_status, 2);
  app.start({{"DEMO_PORT", "nine"}}, {});
  EXPECT_EQ(app.exit_status, 1);
}

TEST(ConsoleProcess, ExistingCronFileIsLeftAlone) {
  AppProcess app;
  // A cron file that already exists is kept byte for byte and is not replaced by the default.
  app.dir.write("root/etc/cron.d/wexo", "*/15 * * * * root /x/monitor >> /x/cron.log 2>&1\n");
  app.start();
  EXPECT_EQ(*read_file(app.dir.file("root/etc/cron.d/wexo")), "*/15 * * * * root /x/monitor >> /x/cron.log 2>&1\n");
}

}  // namespace
}  // namespace wexo::testing
