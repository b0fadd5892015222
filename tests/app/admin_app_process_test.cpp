// Settings form posts against the real app program over a temporary install
// directory and fixture root. Only posts whose effects stay inside the
// fixture run here (the store, the cron file); changes that would reach the
// machine are tested through scripted_console.
#include <gtest/gtest.h>

#include "app_process.h"
#include "device_store.h"

namespace wexo::testing {
namespace {

// Each test gets a fresh AppProcess, started in SetUp over a prepared fixture, and a Browser whose
// session cookie comes from a successful login, so every test body starts already authenticated.
class SettingsOnRealApp : public ::testing::Test {
 protected:
  void SetUp() override {
    // An existing cron file keeps the start-up from restarting cron.
    app.dir.write("root/etc/cron.d/wexo", "*/5 * * * * root /old/monitor >> /old/cron.log 2>&1\n");
    // Written before start() so that the file is already in the install directory when the program
    // starts.
    app.dir.write("install/.provisioned", "1700000000");
    app.start();
    // start() returns with port still -1 when the program exits early; the log is attached to the
    // failure so the reason is shown.
    ASSERT_GT(app.port, 0) << read_file(app.log()).value_or("");
    auto login = b.post("/login", {{"username", "admin"}, {"password", "pluvo"}});
    // A 302 is the accepted login; Browser::keep has taken the session cookie from it for all
    // later requests.
    ASSERT_EQ(login->status, 302);
  }
  std::string cron() { return read_file(app.dir.file("root/etc/cron.d/wexo")).value_or("<missing>"); }
  // The flash messages of the page a redirect leads to.
  std::vector<std::string> flashes_after(const httplib::Result& res) {
    std::vector<std::string> out;
    // A failed request or an answer other than a redirect gives the single entry "<no redirect>",
    // so a flash expectation fails with a visible reason.
    if (!res || res->status != 302) return {"<no redirect>"};
    auto page = b.get(res->get_header_value("Location"));
    // Group 1 is the category after "flash-" and group 2 the text up to the next '<'; unlike
    // ConsoleProcess::flashes_after, HTML escapes are left as they are.
    static const std::regex flash("<div class=\"flash flash-(\\w+)\" role=\"status\">([^<]*)</div>");
    for (std::sregex_iterator it(page->body.begin(), page->body.end(), flash), end; it != end; ++it)
      out.push_back((*it)[1].str() + ": " + (*it)[2].str());
    return out;
  }

  AppProcess app;
  // Browser keeps a reference to app, so app must be declared before b, since members are built in
  // declaration order.
  Browser b{app};
};

TEST_F(SettingsOnRealApp, IntervalPostsAndTheCronLine) {
  // Taken before any post, so every refused interval can be checked to leave the cron file byte
  // for byte as it was.
  const std::string old_line = cron();
  struct Case {
    std::string interval;
    std::string flash;
    std::string stored;
  } cases[] = {
      {"0", "error: Test interval must be a whole number of minutes from 1 to 60.", "5"},
      {"-1", "error: Test interval must be a whole number of minutes from 1 to 60.", "5"},
      {"abc", "error: Test interval must be a whole number of minutes from 1 to 60.", "5"},
  };
  // Each refused value must give exactly one error flash, keep the stored interval at "5" and
  // leave the cron line untouched.
  for (const auto& c : cases) {
    EXPECT_EQ(flashes_after(b.post("/settings", {{"interval_min", c.interval}})), std::vector<std::string>{c.flash});
    EXPECT_EQ(DeviceStore(app.db()).get_config()["interval_min"], c.stored);
    EXPECT_EQ(cron(), old_line);
  }
  EXPECT_EQ(flashes_after(b.post("/settings", {{"interval_min", "10"}})),
            std::vector<std::string>{"success: Settings saved."});
  EXPECT_EQ(cron(), "*/10 * * * * root " + app.install() + "/monitor >> " + app.install() + "/cron.log 2>&1\n");
}

TEST_F(SettingsOnRealApp, HostAndUrlRulesAllOrNothing) {
  // Two bad fields and two good ones in one post: a 254-character host and a URL containing '&'
  // must both be reported, in that order, and the good fields must not be saved either.
  auto res = b.post("/settings", {{"external_ip", std::string(254, 'x')},
                                  {"dns_host", "ok.example"},
                                  {"curl_url", "http://example.com/?a=1&b=2"},
                                  {"ssid_24", "Changed"}});
  EXPECT_EQ(flashes_after(res), (std::vector<std::string>{"error: External IP/host contains invalid characters.",
                                                          "error: Webpage URL must start with http:// or https://."}));
  ConfigMap cfg = DeviceStore(app.db()).get_config();
  EXPECT_EQ(cfg["ssid_24"], "MyNetwork");
  EXPECT_NE(cfg["dns_host"], "ok.example");

  // 253 characters is accepted where 254 was refused, which pins the host length limit to exactly
  // 253.
  res = b.post("/settings", {{"external_ip", std::string(253, 'x')}, {"pass_24", "air-secret"}});
  EXPECT_EQ(flashes_after(res), std::vector<std::string>{"success: Settings saved."});
  auto page = b.get("/settings");
  EXPECT_EQ(page->status, 200);
  // The Wi-Fi password is saved but never written back into the page, while the accepted host is
  // shown.
  EXPECT_EQ(page->body.find("air-secret"), std::string::npos);
  EXPECT_NE(page->body.find(std::string(253, 'x')), std::string::npos);
}

}  // namespace
}  // namespace wexo::testing
