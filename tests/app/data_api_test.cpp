/*
 * Exercises the console's JSON endpoints and pages in process through ConsoleFixture, with a
 * provisioned device and a logged-in session on every request. DataApi::result inserts a
 * measurement row whose age is measured against the fixture's clock, so window and band filters
 * can be checked exactly. get_json checks status and content type before parsing. The TailLines
 * test compares tail_lines on a stream against a direct split of the whole text.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "console_fixture.h"

namespace wexo::testing {
namespace {

// A failed expectation names the target, but parsing still runs, so a body that is not JSON
// throws.
nlohmann::json get_json(ConsoleFixture& c, const std::string& target) {
  auto res = c.get(target, ConsoleFixture::logged_in());
  EXPECT_EQ(res.status, 200) << target;
  EXPECT_EQ(res.content_type, "application/json") << target;
  return nlohmann::json::parse(res.body);
}

class DataApi : public ::testing::Test {
 protected:
  void SetUp() override { c.provision(); }
  // ts is the fixture's now minus age_s. The ping value defaults to 1.0 so callers can tell rows
  // apart when needed.
  void result(int64_t age_s, const std::string& band, double ping = 1.0) {
    c.ctx.store.insert_result({{"ts", c.env.now() - age_s}, {"band", band}, {"ssid", "Home"}, {"ping_gw_ms", ping}});
  }
  ConsoleFixture c;
};

TEST_F(DataApi, ResultsAreTheNewestThousandOldestFirst) {
  // Row i is 1500-i seconds old with ping i, so i=1499 is the newest. The endpoint keeps the
  // newest 1000 (i=500..1499) and lists them oldest first: the front is 500 and the back is 1499.
  for (int i = 0; i < 1500; ++i) result(1500 - i, "2.4GHz", i);
  auto rows = get_json(c, "/api/results");
  ASSERT_EQ(rows.size(), 1000u);
  EXPECT_EQ(rows.front()["ping_gw_ms"], 500.0);
  EXPECT_EQ(rows.back()["ping_gw_ms"], 1499.0);
  for (const char* key : {"id",         "ts",           "band",        "ssid",          "gateway_ip", "dns_server",
                          "ping_gw_ms", "ping_gw_loss", "ping_ext_ms", "ping_ext_loss", "dl_mbps",    "ul_mbps",
                          "ping_st_ms", "curl_ms",      "curl_bytes",  "curl_status",   "dns_ms",     "dns_ok",
                          "signal_dbm", "link_quality", "tx_bitrate",  "error"})
    EXPECT_TRUE(rows[0].contains(key)) << key;
  // Columns never set still appear, with a null value.
  EXPECT_TRUE(rows[0]["dl_mbps"].is_null());
}

TEST_F(DataApi, ResultsByBandAndWindow) {
  result(100, "2.4GHz");
  result(200, "5GHz");
  result(30 * 3600, "5GHz");  // outside the default day
  EXPECT_EQ(get_json(c, "/api/results").size(), 2u);
  // An empty band means no filter. "all" is matched as a literal band name and finds nothing.
  EXPECT_EQ(get_json(c, "/api/results?band=").size(), 2u);
  auto five = get_json(c, "/api/results?band=5GHz");
  ASSERT_EQ(five.size(), 1u);
  EXPECT_EQ(five[0]["band"], "5GHz");
  EXPECT_EQ(get_json(c, "/api/results?band=all").size(), 0u);
  EXPECT_EQ(get_json(c, "/api/results?hours=48").size(), 3u);
  // A window of zero or negative hours returns no rows.
  EXPECT_EQ(get_json(c, "/api/results?hours=-1").size(), 0u);
  EXPECT_EQ(get_json(c, "/api/results?hours=0").size(), 0u);
}

TEST_F(DataApi, SummaryPerBandWithRows) {
  result(100, "2.4GHz", 2.0);
  result(50, "2.4GHz", 4.0);
  result(30 * 3600, "5GHz");
  // Only rows inside the window are summarised. The 30-hour-old 5GHz row is left out, and the
  // 2.4GHz average ping is (2.0+4.0)/2 = 3.0.
  auto summary = get_json(c, "/api/summary");
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0]["band"], "2.4GHz");
  EXPECT_EQ(summary[0]["total"], 2);
  EXPECT_EQ(summary[0]["avg_ping_gw"], 3.0);
  for (const char* key : {"band", "total", "avg_ping_gw", "avg_ping_ext", "avg_dl", "avg_ul", "avg_dns", "avg_curl",
                          "gw_fails", "dns_fails"})
    EXPECT_TRUE(summary[0].contains(key)) << key;
  EXPECT_EQ(get_json(c, "/api/summary?hours=48").size(), 2u);
}

TEST_F(DataApi, SystemStatsAndLatest) {
  // latest is an empty object with no stats, and also when the only stat is two hours old. The
  // plain list still covers the default day, oldest first, and hours=1 drops the two-hour-old row.
  EXPECT_EQ(get_json(c, "/api/system/latest"), nlohmann::json::object());
  c.ctx.store.insert_system_stat({{"ts", c.env.now() - 7200}, {"cpu_pct", 10.0}});
  EXPECT_EQ(get_json(c, "/api/system/latest"), nlohmann::json::object()) << "two hours old";
  c.ctx.store.insert_system_stat({{"ts", c.env.now() - 60}, {"cpu_pct", 20.0}});
  c.ctx.store.insert_system_stat({{"ts", c.env.now() - 30}, {"cpu_pct", 30.0}});
  EXPECT_EQ(get_json(c, "/api/system/latest")["cpu_pct"], 30.0);
  auto rows = get_json(c, "/api/system");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["cpu_pct"], 10.0);
  EXPECT_EQ(get_json(c, "/api/system?hours=1").size(), 2u);
}

TEST_F(DataApi, LogTail) {
  // With no log file, the answer carries an empty list, the configured path and an error text.
  auto missing = get_json(c, "/api/log");
  EXPECT_EQ(missing["lines"], nlohmann::json::array());
  EXPECT_EQ(missing["path"], c.ctx.log_path);
  EXPECT_EQ(missing["error"], "Log file not found yet");

  std::string text;
  // Thirty lines, each returned with its newline. lines=5 keeps the last five and lines=0 keeps
  // none.
  for (int i = 1; i <= 30; ++i) text += "line " + std::to_string(i) + "\n";
  c.dir.write("monitor.log", text);
  auto all = get_json(c, "/api/log");
  ASSERT_EQ(all["lines"].size(), 30u);
  EXPECT_EQ(all["lines"][0], "line 1\n");
  EXPECT_FALSE(all.contains("error"));
  auto five = get_json(c, "/api/log?lines=5");
  EXPECT_EQ(five["lines"], nlohmann::json({"line 26\n", "line 27\n", "line 28\n", "line 29\n", "line 30\n"}));
  EXPECT_EQ(get_json(c, "/api/log?lines=0")["lines"].size(), 0u);

  // A directory at the log path exists but cannot be read as a file, which gives 500. The path is
  // put back afterwards.
  std::filesystem::create_directories(c.dir.file("logdir"));
  c.ctx.log_path = c.dir.file("logdir");  // exists, cannot be read as a file
  EXPECT_EQ(c.get("/api/log", ConsoleFixture::logged_in()).status, 500);
  c.ctx.log_path = c.dir.file("monitor.log");

  // Bytes that are not valid UTF-8 in the log make the request fail with 500.
  c.dir.write("monitor.log", "ok\n\xff\xfe\n");
  EXPECT_EQ(c.get("/api/log", ConsoleFixture::logged_in()).status, 500);
}

TEST(TailLines, SameAnswerAsReadingTheWholeFile) {
  std::string big;
  for (int i = 0; i < 40000; ++i) big += "a fairly long log line number " + std::to_string(i) + "\n";
  const struct {
    std::string text;
    int64_t count;
  } cases[] = {{"a\nb\nc", 2}, {"a\nb\n", 5}, {"", 3}, {"\n\n\n", 2}, {big, 3}, {big, 5000}, {big + "tail", 2}};
  for (const auto& c : cases) {
    std::vector<std::string> whole;
    size_t start = 0;
    // Reference split that keeps each '\n'. A final piece without a newline is kept whole because
    // end becomes size-1. For example, "a\nb\nc" with count 2 gives {"b\n", "c"}.
    while (start < c.text.size()) {
      size_t end = c.text.find('\n', start);
      if (end == std::string::npos) end = c.text.size() - 1;
      whole.push_back(c.text.substr(start, end - start + 1));
      start = end + 1;
    }
    // Keeps only the last count lines when there are more.
    if (static_cast<int64_t>(whole.size()) > c.count) whole.erase(whole.begin(), whole.end() - c.count);
    std::istringstream in(c.text);
    EXPECT_EQ(tail_lines(in, c.count), whole) << c.count;
  }
}

TEST_F(DataApi, Spectrum) {
  // No scans gives an empty array, not an error.
  EXPECT_EQ(get_json(c, "/api/spectrum"), nlohmann::json::array());
  int64_t ts = c.env.now() - 60;
  c.ctx.store.insert_spectrum_scan({
      {{"ts", ts}, {"ssid", "Home"}, {"channel", 6}, {"signal_dbm", -40}, {"band", "2.4GHz"}, {"our_ssid", 1}},
      {{"ts", ts}, {"ssid", "Other"}, {"channel", 1}, {"signal_dbm", -70}, {"band", "2.4GHz"}, {"our_ssid", 0}},
  });
  auto rows = get_json(c, "/api/spectrum");
  ASSERT_EQ(rows.size(), 2u);
  // Rows come sorted by channel, so channel 1 ("Other") comes before channel 6.
  EXPECT_EQ(rows[0]["ssid"], "Other") << "ordered by channel";
  for (const char* key : {"id", "ts", "ssid", "bssid", "channel", "frequency", "signal_dbm", "quality", "channel_width",
                          "band", "security", "our_ssid"})
    EXPECT_TRUE(rows[0].contains(key)) << key;
  auto history = get_json(c, "/api/spectrum/history");
  // The history holds only rows of our own SSID, reduced to four fields.
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0], nlohmann::json({{"ts", ts}, {"ssid", "Home"}, {"channel", 6}, {"signal_dbm", -40}}));
}

TEST_F(DataApi, PagesRenderWithTheirDefaults) {
  result(100, "2.4GHz", 2.5);
  auto dash = c.get("/", ConsoleFixture::logged_in());
  // The dashboard shows the ping with one decimal and " ms", plus the run-now form. The graphs
  // page starts at 24 hours and band "all". The logs page shows the log path.
  EXPECT_NE(dash.body.find("2.5 ms"), std::string::npos);
  EXPECT_NE(dash.body.find("action=\"/run-now\""), std::string::npos);
  auto graphs = c.get("/graphs", ConsoleFixture::logged_in());
  EXPECT_NE(graphs.body.find("data-hours=\"24\" data-band=\"all\""), std::string::npos);
  EXPECT_NE(graphs.body.find("/static/chart.min.js"), std::string::npos);
  EXPECT_NE(c.get("/logs", ConsoleFixture::logged_in()).body.find(c.ctx.log_path), std::string::npos);
  EXPECT_EQ(c.get("/spectrum", ConsoleFixture::logged_in()).status, 200);
}

}  // namespace
}  // namespace wexo::testing
