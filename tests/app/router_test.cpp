/*
 * Tests the router in process through ConsoleFixture. The areas are the setup gate, the login
 * requirement, unknown paths and methods, the same-origin check on POST, generic handler failures,
 * login and logout, and what pages render. c.get and c.call dispatch a request with an optional
 * session, and c.location reads the redirect target. c.last keeps the last request so its session
 * can be inspected afterwards. c.provision creates the flag file that marks setup as done.
 */
#include <gtest/gtest.h>

#include "console_fixture.h"

namespace wexo::testing {
namespace {

TEST(SetupGate, UnprovisionedDeviceSendsEverythingButOpenPathsToSetup) {
  ConsoleFixture c;
  // Even a logged-in session does not get past the gate before setup.
  for (const char* path : {"/", "/graphs", "/api/results", "/no/such/page", "/settings", "/setup/run-update"}) {
    auto res = c.get(path, ConsoleFixture::logged_in());
    EXPECT_EQ(res.status, 302) << path;
    EXPECT_EQ(c.location(res), "/setup") << path;
  }
  auto ingest = c.call("POST", "/api/ingest");
  EXPECT_EQ(ingest.status, 302);
  EXPECT_EQ(c.location(ingest), "/setup");
  for (const char* path : {"/login", "/eula", "/oss", "/setup", "/static/style.css"})
    EXPECT_EQ(c.get(path).status, 200) << path;
}

TEST(SetupGate, SavedNetworkCountsAsProvisionedForTheGate) {
  ConsoleFixture c;
  // A saved network name makes the gate send pages to login instead of setup. The setup endpoints
  // stay open until the flag file exists.
  c.ctx.store.set_config({{"ssid_24", "HomeNet"}});
  auto res = c.get("/");
  EXPECT_EQ(c.location(res), "/login?next=/");
  // The setup endpoints need no login until the flag file exists...
  EXPECT_EQ(c.get("/setup").status, 200);
  // ...and then they ask for one, like the login requirement.
  c.provision();
  // Once provisioned, each setup endpoint asks for login, and next keeps the path without the
  // query.
  EXPECT_EQ(c.location(c.get("/setup?step=3")), "/login?next=/setup");
  EXPECT_EQ(c.location(c.get("/setup/complete")), "/login?next=/setup/complete");
  EXPECT_EQ(c.location(c.get("/api/scan-networks")), "/login?next=/api/scan-networks");
  EXPECT_EQ(c.get("/setup", ConsoleFixture::logged_in()).status, 200);
}

TEST(SetupGate, MyNetworkIsNotARealNetwork) {
  ConsoleFixture c;
  // Exactly "MyNetwork" counts as no network. A leading blank makes the value differ.
  c.ctx.store.set_config({{"ssid_24", "MyNetwork"}});
  EXPECT_EQ(c.location(c.get("/")), "/setup");
  c.ctx.store.set_config({{"ssid_24", " MyNetwork"}});
  EXPECT_EQ(c.location(c.get("/")), "/login?next=/") << "compared as stored";
}

TEST(Routes, UnknownPathsAndMethods) {
  ConsoleFixture c;
  c.provision();
  EXPECT_EQ(c.get("/no/such/page", ConsoleFixture::logged_in()).status, 404);
  EXPECT_EQ(c.get("/no/such/page").status, 404);
  auto post_root = c.call("POST", "/", {}, ConsoleFixture::logged_in());
  EXPECT_EQ(post_root.status, 405);
  // A 405 answer names the allowed method in Allow.
  EXPECT_EQ(post_root.headers.find("Allow")->second, "GET");
  EXPECT_EQ(c.call("DELETE", "/login").status, 405);
  EXPECT_EQ(c.call("GET", "/run-now", {}, ConsoleFixture::logged_in()).status, 405);
  // An encoded traversal, a dotfile and a missing file under /static are all 404.
  EXPECT_EQ(c.get("/static/..%2Fresults.db").status, 404);
  EXPECT_EQ(c.get("/static/.secret_key").status, 404);
  EXPECT_EQ(c.get("/static/missing.css").status, 404);
}

TEST(Routes, LoginRequirementDropsTheQueryString) {
  ConsoleFixture c;
  c.provision();
  auto res = c.get("/graphs?hours=6");
  EXPECT_EQ(res.status, 302);
  EXPECT_EQ(c.location(res), "/login?next=/graphs");
  EXPECT_EQ(c.get("/graphs?hours=6", ConsoleFixture::logged_in()).status, 200);
  // Deeper paths are kept whole in next.
  EXPECT_EQ(c.location(c.get("/collector/device/abc")), "/login?next=/collector/device/abc");
}

TEST(Routes, HandlerFailureIsAGeneric500) {
  ConsoleFixture c;
  c.provision();
  // Each of these values cannot be read as a number, which gives 500. The body does not contain
  // the input, and the next valid request is served.
  for (const char* target : {"/api/results?hours=abc", "/?hours=1.5", "/api/log?lines=x", "/setup?step=two"}) {
    auto res = c.get(target, ConsoleFixture::logged_in());
    EXPECT_EQ(res.status, 500) << target;
    EXPECT_EQ(res.body.find("abc"), std::string::npos) << "the failure text is not shown";
  }
  EXPECT_EQ(c.get("/api/results?hours=1", ConsoleFixture::logged_in()).status, 200);
}

TEST(Routes, CrossSitePostsAreRefusedIngestExempt) {
  ConsoleFixture c;
  c.provision();
  // The request is built by hand and dispatched to the router so its Host and Origin headers are
  // used as written. An Origin that differs from Host gets 403, and the session is not logged in.
  c.last = {};
  web::Request req;
  req.method = "POST";
  req.path = "/login";
  req.headers = {{"Host", "probe.local:8080"}, {"Origin", "http://evil.example"}};
  req.form = {{"username", "admin"}, {"password", "pluvo"}};
  EXPECT_EQ(c.router.dispatch(c.ctx, req).status, 403);
  EXPECT_FALSE(req.session.logged_in());

  req.headers = {{"Host", "probe.local:8080"}, {"Origin", "http://probe.local:8080"}};
  // With a matching Origin, the same login form succeeds and redirects.
  EXPECT_EQ(c.router.dispatch(c.ctx, req).status, 302);

  web::Request ingest;
  ingest.method = "POST";
  ingest.path = "/api/ingest";
  ingest.headers = {{"Host", "probe.local:8080"}, {"Origin", "http://other-probe"}};
  // Ingest is not refused for a different Origin.
  EXPECT_NE(c.router.dispatch(c.ctx, ingest).status, 403);
}

TEST(Routes, LaterModulesReplaceRoutes) {
  ConsoleFixture c;
  c.provision();
  // Adding the same method and path again replaces the handler, and the new access level is
  // enforced.
  c.router.add("GET", "/settings", web::Access::login,
               [](AppContext&, web::Request&, web::Response& res) { res.body = "new settings"; });
  EXPECT_EQ(c.get("/settings", ConsoleFixture::logged_in()).body, "new settings");
  EXPECT_EQ(c.location(c.get("/settings")), "/login?next=/settings");
}

TEST(Login, ClearTextAndHashedPasswords) {
  ConsoleFixture c;
  c.provision();
  // Blanks around both the username and the password are ignored. A successful form login is
  // persistent and not cached.
  auto ok = c.call("POST", "/login?next=/graphs", {{"username", "  admin "}, {"password", " pluvo "}});
  EXPECT_EQ(ok.status, 302);
  EXPECT_EQ(c.location(ok), "/graphs");
  EXPECT_TRUE(c.last.session.logged_in());
  EXPECT_TRUE(c.last.session.persistent());
  EXPECT_EQ(ok.headers.find("Cache-Control")->second, "no-store, no-cache, must-revalidate");

  auto wrong_case = c.call("POST", "/login", {{"username", "Admin"}, {"password", "pluvo"}});
  EXPECT_EQ(wrong_case.status, 200);
  EXPECT_NE(wrong_case.body.find("Invalid username or password."), std::string::npos);
  EXPECT_FALSE(c.last.session.logged_in());
}

TEST(Login, DemoModeLogsEveryoneInForTheBrowserSession) {
  ConsoleFixture c;
  c.provision();
  // In demo mode, GET /login logs the visitor in for the browser session only and always redirects
  // to "/", ignoring next.
  c.ctx.demo_mode = true;
  auto res = c.get("/login");
  EXPECT_EQ(c.location(res), "/");
  EXPECT_TRUE(c.last.session.logged_in());
  EXPECT_FALSE(c.last.session.persistent());
  EXPECT_EQ(c.location(c.get("/login?next=//evil")), "/");
}

TEST(Login, LogoutClearsEverything) {
  ConsoleFixture c;
  auto s = ConsoleFixture::logged_in();
  // A pending flash message is added so logout can be seen to clear every session value and mark
  // the session modified.
  s.flash("info", "pending");
  auto res = c.get("/logout", s);
  EXPECT_EQ(c.location(res), "/login");
  EXPECT_TRUE(c.last.session.empty());
  EXPECT_TRUE(c.last.session.modified());
}

TEST(Pages, ContextValuesReachEveryPage) {
  ConsoleFixture c;
  c.provision();
  // The version is trimmed of blanks. An empty .collector_mode file is enough to show the
  // collector link.
  c.dir.write(".version", " 2.3.4\n");
  c.dir.write(".collector_mode", "");
  auto res = c.get("/", ConsoleFixture::logged_in());
  EXPECT_EQ(res.status, 200);
  EXPECT_NE(res.body.find("Wexo 2.3.4"), std::string::npos);
  EXPECT_NE(res.body.find("href=\"/collector\""), std::string::npos);
  EXPECT_EQ(res.body.find("Public demo"), std::string::npos);
  c.ctx.demo_mode = true;
  EXPECT_NE(c.get("/", ConsoleFixture::logged_in()).body.find("Public demo"), std::string::npos);
}

TEST(Pages, MarkupFromTheDeviceIsShownAsText) {
  ConsoleFixture c;
  // Markup in stored config and in a result's band must be escaped on each page.
  c.ctx.store.set_config({{"ssid_24", "<img src=x onerror=alert(1)>"}, {"ssid_5", "\"quoted\""}});
  Record row = {{"ts", c.env.now()}, {"band", "<b>2.4GHz</b>"}, {"ping_gw_ms", 3.0}};
  c.ctx.store.insert_result(row);
  for (const char* page : {"/", "/spectrum", "/settings", "/setup"}) {
    auto body = c.get(page, ConsoleFixture::logged_in()).body;
    EXPECT_EQ(body.find("<img src=x"), std::string::npos) << page;
    EXPECT_EQ(body.find("<b>2.4GHz"), std::string::npos) << page;
  }
  auto dash = c.get("/", ConsoleFixture::logged_in()).body;
  EXPECT_NE(dash.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
  EXPECT_NE(dash.find("&lt;b&gt;2.4GHz&lt;/b&gt;"), std::string::npos);
}

TEST(Pages, LaterPagesSayWhatTheyWillOffer) {
  ConsoleFixture c;
  c.provision();
  // Placeholder pages answer 200 with the notice text.
  for (const char* page : {"/update", "/support", "/collector", "/collector/device/abc"}) {
    auto res = c.get(page, ConsoleFixture::logged_in());
    EXPECT_EQ(res.status, 200) << page;
    EXPECT_NE(res.body.find("coming in a software update"), std::string::npos) << page;
  }
  auto import = c.call("POST", "/setup/config-import", {}, ConsoleFixture::logged_in());
  // Config import redirects to setup with an error message. Run-now redirects home after starting
  // the monitor program once.
  EXPECT_EQ(c.location(import).rfind("/setup?error=Importing%20a%20configuration", 0), 0u);
  auto run = c.call("POST", "/run-now", {}, ConsoleFixture::logged_in());
  EXPECT_EQ(c.location(run), "/");
  EXPECT_EQ(c.started, std::vector<std::string>{c.ctx.program_dir + "/monitor"});
}

}  // namespace
}  // namespace wexo::testing
