#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "crypto.h"
#include "routes.h"
#include "web/http.h"
#include "web/router.h"
#include "web/server.h"
#include "web/session.h"
#include "web/templates.h"

namespace wexo::web {
namespace {

const std::string KEY(32, 'k');
const int64_t NOW = 1'700'000'000;

TEST(SessionCookie, RoundTripKeepsLoginAndPersistence) {
  for (bool persistent : {true, false}) {
    Session s;
    s.log_in(persistent);
    s.set("username", "admin");
    Session back = decode_session(encode_session(s, KEY, NOW), KEY, NOW + 10);
    EXPECT_TRUE(back.logged_in());
    EXPECT_EQ(back.persistent(), persistent);
    EXPECT_EQ(back.get("username"), "admin");
    EXPECT_FALSE(back.modified());
  }
}

TEST(SessionCookie, ForgedOrAlteredCookiesAreAnonymous) {
  Session s;
  s.log_in(true);
  const std::string good = encode_session(s, KEY, NOW);
  const auto dot = good.find('.');
  std::string body_flipped = good;
  body_flipped[dot / 2] = body_flipped[dot / 2] == 'A' ? 'B' : 'A';
  std::string mac_flipped = good;
  mac_flipped[dot + 3] = mac_flipped[dot + 3] == 'A' ? 'B' : 'A';
  // A payload that claims a login, signed with another key.
  std::string other_key = encode_session(s, std::string(32, 'x'), NOW);
  // A payload that claims a login with no signature at all.
  std::string unsigned_claim = base64_encode(R"({"d":{"logged_in":true},"p":true,"exp":9999999999})", true) + ".";
  const struct {
    std::string value;
    const char* why;
  } cases[] = {
      {body_flipped, "payload altered"},
      {mac_flipped, "signature altered"},
      {other_key, "signed with another key"},
      {unsigned_claim, "no signature"},
      {good.substr(0, dot), "no signature part"},
      {"%%%.###", "not base64"},
      {"", "empty"},
      {std::string(10000, 'a') + "." + "b", "oversized"},
  };
  for (const auto& c : cases) EXPECT_FALSE(decode_session(c.value, KEY, NOW).logged_in()) << c.why;
  EXPECT_FALSE(decode_session(good, KEY, NOW + SESSION_LIFETIME_S + 1).logged_in()) << "expired";
  EXPECT_TRUE(decode_session(good, KEY, NOW).logged_in());
}

TEST(SessionCookie, FlashMessagesAreShownOnce) {
  Session s;
  s.flash("error", "Invalid username or password.");
  Session back = decode_session(encode_session(s, KEY, NOW), KEY, NOW);
  auto flashes = back.take_flashes();
  ASSERT_EQ(flashes.size(), 1u);
  EXPECT_EQ(flashes[0].category, "error");
  EXPECT_EQ(flashes[0].message, "Invalid username or password.");
  EXPECT_TRUE(back.modified());
  EXPECT_TRUE(back.take_flashes().empty());
}

TEST(SessionCookie, SetCookieAttributes) {
  Session persistent;
  persistent.log_in(true);
  std::string p = set_cookie_header(persistent, KEY, NOW);
  EXPECT_NE(p.find("HttpOnly"), std::string::npos);
  EXPECT_NE(p.find("SameSite=Lax"), std::string::npos);
  EXPECT_NE(p.find("Max-Age=2678400"), std::string::npos);

  Session browser;
  browser.log_in(false);
  std::string b = set_cookie_header(browser, KEY, NOW);
  EXPECT_NE(b.find("HttpOnly"), std::string::npos);
  EXPECT_EQ(b.find("Max-Age"), std::string::npos) << "a browser-session cookie has no lifetime";

  Session cleared;
  cleared.clear();
  EXPECT_NE(set_cookie_header(cleared, KEY, NOW).find("Max-Age=0"), std::string::npos);
}

TEST(SessionCookie, CookieHeaderParsing) {
  EXPECT_EQ(cookie_value("a=1; wexo_session=abc.def; b=2", "wexo_session"), "abc.def");
  EXPECT_EQ(cookie_value("wexo_session=x", "wexo_session"), "x");
  EXPECT_EQ(cookie_value("other=1", "wexo_session"), "");
  EXPECT_EQ(cookie_value(";;; =;wexo_session", "wexo_session"), "");
}

TEST(NextTarget, OnlyPathsOnThisConsole) {
  const struct {
    const char* next;  // nullptr: absent
    const char* want;
  } cases[] = {
      {nullptr, "/"},
      {"", "/"},
      {"/graphs", "/graphs"},
      {"/graphs?hours=6", "/graphs?hours=6"},
      {"/", "/"},
      {"//elsewhere/x", "/"},
      {"/\\elsewhere/x", "/"},
      {"\\\\elsewhere", "/"},
      {"http://elsewhere/x", "/"},
      {"https:/elsewhere", "/"},
      {"javascript:alert(1)", "/"},
      {"graphs", "/"},
      {"/\t/elsewhere", "/"},
      {"/a\r\nSet-Cookie: x=1", "/"},
      {"/caf\xc3\xa9", "/caf%C3%A9"},
  };
  for (const auto& c : cases) {
    Request req;
    if (c.next) req.query.emplace("next", c.next);
    EXPECT_EQ(next_target(req), c.want) << (c.next ? c.next : "(absent)");
  }
}

TEST(SameOrigin, PostsFromOtherSitesAreRefused) {
  const struct {
    const char* method;
    const char* origin;
    const char* referer;
    bool ok;
  } cases[] = {
      {"POST", nullptr, nullptr, true},
      {"POST", "http://probe.local:8080", nullptr, true},
      {"POST", "http://PROBE.local:8080", nullptr, true},
      {"POST", "http://evil.example", nullptr, false},
      {"POST", "http://probe.local:9999", nullptr, false},
      {"POST", "null", nullptr, false},
      {"POST", nullptr, "http://probe.local:8080/setup?step=2", true},
      {"POST", nullptr, "http://evil.example/probe.local:8080", false},
      {"POST", nullptr, "http://probe.local:8080@evil.example/", false},
      {"POST", "http://evil.example", "http://probe.local:8080/", false},
      {"GET", "http://evil.example", nullptr, true},
  };
  for (const auto& c : cases) {
    Request req;
    req.method = c.method;
    req.headers.emplace("Host", "probe.local:8080");
    if (c.origin) req.headers.emplace("Origin", c.origin);
    if (c.referer) req.headers.emplace("Referer", c.referer);
    EXPECT_EQ(same_origin(req), c.ok) << c.method << " " << (c.origin ? c.origin : "-") << " "
                                      << (c.referer ? c.referer : "-");
  }
}

TEST(ParseWhole, AcceptsWholeNumbersOnly) {
  EXPECT_EQ(parse_whole("24"), 24);
  EXPECT_EQ(parse_whole(" 6 "), 6);
  EXPECT_EQ(parse_whole("-3"), -3);
  EXPECT_EQ(parse_whole("+0"), 0);
  for (const char* bad : {"abc", "", " ", "1.5", "1e3", "12a", "--1", "99999999999999999999"})
    EXPECT_ANY_THROW(parse_whole(bad)) << bad;
}

class UtcZone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    saved_ = tz ? tz : "";
    had_ = tz != nullptr;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (had_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::string saved_;
  bool had_ = false;
};

TEST_F(UtcZone, DatetimeformatGivesDayMonthYear) {
  EXPECT_EQ(datetimeformat(int64_t{0}), "1 January 1970");
  EXPECT_EQ(datetimeformat("1741132800"), "5 March 2025");
  EXPECT_EQ(datetimeformat("1741219199.999"), "5 March 2025") << "fractions are cut";
  EXPECT_EQ(datetimeformat("soon"), "soon");
  EXPECT_EQ(render_text("<b>{{#datetimeformat}}{{ts}}{{/datetimeformat}}</b>", {{"ts", 0}}), "<b>1 January 1970</b>");
}

TEST(Templates, ValuesAreEscaped) {
  EXPECT_EQ(render_text("{{ssid}}", {{"ssid", "<script>alert('x')</script>&\""}}),
            "&lt;script&gt;alert(&apos;x&apos;)&lt;/script&gt;&amp;&quot;");
  EXPECT_EQ(render_text("{{#error}}[{{error}}]{{/error}}", {{"error", ""}}), "") << "empty text is false";
  EXPECT_EQ(render_text("{{#list}}{{name}},{{/list}}", {{"list", {{{"name", "a"}}, {{"name", "b"}}}}}), "a,b,");
}

}  // namespace
}  // namespace wexo::web

namespace wexo::web {
namespace {

TEST(ToRequest, QueryAndFormStayApartAndTheCookieIsDecoded) {
  httplib::Request raw;
  raw.method = "POST";
  raw.path = "/setup";
  raw.target = "/setup?step=3&error=a%20b";
  raw.body = "step=wifi&ssid_24=Caf%C3%A9";
  raw.headers.emplace("Content-Type", "application/x-www-form-urlencoded");
  Session s;
  s.log_in(true);
  raw.headers.emplace("Cookie", "x=1; wexo_session=" + encode_session(s, KEY, NOW));
  Request req = to_request(raw, KEY, NOW);
  EXPECT_EQ(req.query_param("step"), "3");
  EXPECT_EQ(req.form_field("step"), "wifi");
  EXPECT_EQ(req.query_param("error"), "a b");
  EXPECT_EQ(req.form_field("ssid_24"), "Caf\xc3\xa9");
  EXPECT_EQ(req.body, raw.body);
  EXPECT_TRUE(req.session.logged_in());

  httplib::Request multipart;
  multipart.method = "POST";
  multipart.path = "/setup/config-import";
  multipart.files.emplace("note", httplib::MultipartFormData{"note", "hello", "", ""});
  multipart.files.emplace("config_zip", httplib::MultipartFormData{"config_zip", "PK..", "wexo-config.wexo", ""});
  Request m = to_request(multipart, KEY, NOW);
  EXPECT_EQ(m.form_field("note"), "hello");
  ASSERT_EQ(m.files.count("config_zip"), 1u);
  EXPECT_EQ(m.files.find("config_zip")->second.filename, "wexo-config.wexo");
  EXPECT_FALSE(m.session.logged_in());
}

}  // namespace
}  // namespace wexo::web
