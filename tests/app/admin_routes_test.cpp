// The administration routes inside the console's router: access rules,
// methods, and what the handlers hand to the templates.
#include <gtest/gtest.h>

#include "console_fixture.h"

namespace wexo::testing {
namespace {

// Without a session every route redirects to /login?next=<path>, with the query string dropped
// from next; with a session the wrong method gives 405.
TEST(AdminRoutes, EveryRouteNeedsALoginAndItsMethod) {
  ConsoleFixture c;
  c.provision();
  struct Case {
    const char* method;
    const char* path;
    const char* wrong_method;
  } cases[] = {
      {"GET", "/settings", "PUT"},
      {"POST", "/settings", "DELETE"},
      {"POST", "/run-now", "GET"},
      {"POST", "/clear-results", "GET"},
      {"GET", "/system", "DELETE"},
      {"POST", "/system/hostname", "GET"},
      {"POST", "/system/time", "GET"},
      {"GET", "/system/time/resync", "POST"},
      {"GET", "/api/system/restart-ssh", "PUT"},
      {"POST", "/api/system/restart-ssh", "DELETE"},
      {"POST", "/restart-service", "GET"},
      {"POST", "/reboot", "GET"},
      {"POST", "/shutdown", "GET"},
  };
  for (const auto& r : cases) {
    // "?x=1" is appended so the expected Location proves that only the path is carried into next.
    auto res = c.call(r.method, std::string(r.path) + "?x=1");
    EXPECT_EQ(res.status, 302) << r.path;
    EXPECT_EQ(c.location(res), std::string("/login?next=") + r.path);
    EXPECT_EQ(c.call(r.wrong_method, r.path, {}, ConsoleFixture::logged_in()).status, 405) << r.path;
  }
  // runner.calls() and started are both empty, so none of these refused requests ran or started a
  // command.
  EXPECT_TRUE(c.runner.calls().empty());
  EXPECT_TRUE(c.started.empty());
}

// The model text read from the fixture root must appear HTML-escaped, the timezone list comes from
// the scripted runner, and the zone parsed from timedatectl status is marked "(current)"; a
// non-numeric hours value gives 500.
TEST(AdminRoutes, SystemPageReadsTheFixtureRootAndEscapesWhatItShows) {
  ConsoleFixture c;
  c.provision();
  c.dir.write("root/proc/device-tree/model", "Board <b>X</b>");
  c.dir.write("root/etc/systemd/timesyncd.conf", "[Time]\nNTP=time.example.net\n");
  c.runner.on("timedatectl list-timezones", CommandResult{0, "Europe/Berlin\nUTC\n", ""});
  c.runner.on("timedatectl status", CommandResult{0, "                Time zone: Europe/Berlin (CET, +0100)\n", ""});
  auto res = c.get("/system?hours=6", ConsoleFixture::logged_in());
  ASSERT_EQ(res.status, 200);
  EXPECT_NE(res.body.find("Board &lt;b&gt;X&lt;/b&gt;"), std::string::npos);
  EXPECT_EQ(res.body.find("<b>X</b>"), std::string::npos);
  EXPECT_NE(res.body.find("time.example.net"), std::string::npos);
  EXPECT_NE(res.body.find("<option value=\"Europe/Berlin\">Europe/Berlin (current)</option>"), std::string::npos);
  EXPECT_NE(res.body.find("data-hours=\"6\""), std::string::npos);
  EXPECT_EQ(c.get("/system?hours=six", ConsoleFixture::logged_in()).status, 500);
}

TEST(AdminRoutes, SettingsPageShowsTheWiredAddress) {
  ConsoleFixture c;
  c.provision();
  // The page takes the address from the "inet" line of the scripted ip output, shown without its
  // /24 prefix length.
  c.runner.on("ip -4 addr show eth0",
              CommandResult{0, "    inet 192.168.7.9/24 brd 192.168.7.255 scope global eth0\n", ""});
  auto res = c.get("/settings", ConsoleFixture::logged_in());
  ASSERT_EQ(res.status, 200);
  EXPECT_NE(res.body.find("192.168.7.9"), std::string::npos);
}

}  // namespace
}  // namespace wexo::testing
