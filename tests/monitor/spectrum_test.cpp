// The iw and iwlist parsers on captured scans, and the scan with its fallback.
#include <gtest/gtest.h>

#include "fake_env.h"
#include "scripted_runner.h"
#include "spectrum_parsers.h"
#include "spectrum_scan.h"
#include "stage_test_support.h"

namespace wexo {
namespace {

using testing::FakeEnv;
using testing::LogCapture;
using testing::monitor_data;
using testing::ScriptedRunner;

// The timestamp passed to every parse, which each row must carry as its ts.
constexpr int64_t TS = 1'700'000'000;

// JSON-valued fields let a default Record stand for a key expected to hold null. own is 1 when the
// SSID is one of ours and 0 otherwise.
struct ExpectedRow {
  const char* bssid;
  const char* ssid;
  Record channel, frequency, signal, quality;
  int width;
  Record band;
  const char* security;
  int own;
};

// Checks the row count first, then every field of each row, putting the row's dump in the failure
// trace. band is read with value() so that a missing key compares equal to the null expectation.
void expect_rows(const std::vector<Record>& rows, const std::vector<ExpectedRow>& expected) {
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i) + ": " + rows[i].dump());
    const auto& e = expected[i];
    EXPECT_EQ(rows[i]["ts"], TS);
    EXPECT_EQ(rows[i]["bssid"], e.bssid);
    EXPECT_EQ(rows[i]["ssid"], e.ssid);
    EXPECT_EQ(rows[i]["channel"], e.channel);
    EXPECT_EQ(rows[i]["frequency"], e.frequency);
    EXPECT_EQ(rows[i]["signal_dbm"], e.signal);
    EXPECT_EQ(rows[i]["quality"], e.quality);
    EXPECT_EQ(rows[i]["channel_width"], e.width);
    EXPECT_EQ(rows[i].value("band", Record()), e.band);
    EXPECT_EQ(rows[i]["security"], e.security);
    EXPECT_EQ(rows[i]["our_ssid"], e.own);
  }
}

TEST(IwScanParser, RealScanWithEveryKindOfNetwork) {
  LogCapture log;
  // Three SSIDs are ours, so only the first three rows have our_ssid set to 1.
  auto rows = _parse_iw_scan(monitor_data("iw_scan.txt"), TS, {"HomeNet", "HomeNet_5G", "Café ☕"});
  Record null;
  expect_rows(rows, {
                        // "BSS Load:" inside the block does not start a new access point.
                        {"a0:b1:c2:d3:e4:f5", "HomeNet", 1, 2412.0, -45, 100, 20, "2.4GHz", "WPA2", 1},
                        // VHT operation "channel width: 1 (80 MHz)" is 80 MHz, not 1.
                        {"a0:b1:c2:d3:e4:f6", "HomeNet_5G", 36, 5180.0, -58, 84, 80, "5GHz", "WPA2", 1},
                        // 6 GHz frequency; the SSID's \xNN bytes decoded to UTF-8.
                        {"3c:7c:3f:01:02:03", "Café ☕", 191, 5955.0, -71, 58, 20, "5GHz", "WPA2", 1},
                        // A WPA element with a legacy WEP-104 group cipher is WPA.
                        {"00:1a:2b:3c:4d:5e", "OldRouter", 6, 2437.0, -80, 40, 20, "2.4GHz", "WPA", 0},
                        // Privacy without RSN or WPA: WEP.
                        {"00:1a:2b:3c:4d:60", "LegacyWep", 11, 2462.0, -88, 24, 20, "2.4GHz", "WEP", 0},
                        {"00:1a:2b:3c:4d:61", "CafeGuest", 6, 2437.0, -100, 0, 20, "2.4GHz", "Open", 0},
                        // Header without "(", hidden SSID, no frequency line.
                        {"00:11:22:33:44:55", "", null, null, -62, 76, 20, null, "WPA2", 0},
                    });
  // The parser logs the row count once the scan is parsed.
  EXPECT_TRUE(log.has("INFO   Spectrum: found 7 networks"));
}

// Each body follows a single BSS header and must give exactly one row. Only the named field is
// checked.
TEST(IwScanParser, LineRules) {
  struct Case {
    const char* name;
    std::string body;  // lines after the header
    const char* field;
    Record expected;
  } cases[] = {
      {"signal with fraction is cut toward zero", "signal: -45.67 dBm", "signal_dbm", -45},
      {"quality of -45.67", "signal: -45.67 dBm", "quality", 100},
      {"quality of -80", "signal: -80.00 dBm", "quality", 40},
      {"signal without figure changes nothing", "signal: unknown", "signal_dbm", nullptr},
      {"freq rounds half to even", "freq: 2419.5", "channel", 2},
      {"freq rounds half to even upward", "freq: 2424.5", "channel", 4},
      {"freq with fraction", "freq: 5180.0", "channel", 36},
      {"unreadable freq is ignored", "freq: soon", "frequency", nullptr},
      {"RSN then WPA ends WPA", "RSN:\t * Version: 1\nWPA:\t * Version: 1", "security", "WPA"},
      {"WPA then RSN ends WPA2", "WPA:\t * Version: 1\nRSN:\t * Version: 1", "security", "WPA2"},
      {"RSN after Privacy overrides WEP", "capability: ESS Privacy (0x0011)\nRSN:\t * Version: 1", "security", "WPA2"},
      {"Privacy after RSN keeps WPA2", "RSN:\t * Version: 1\ncapability: ESS Privacy (0x0011)", "security", "WPA2"},
      {"a WEP cipher line alone changes nothing", "* Group cipher: WEP-40", "security", "Open"},
      {"capability without Privacy is open", "capability: ESS ShortSlotTime (0x0401)", "security", "Open"},
      {"HT width any leaves 20", "* STA channel width: any", "channel_width", 20},
      {"bare channel width figure", "* channel width: 40", "channel_width", 40},
      {"VHT 160", "* channel width: 2 (160 MHz)", "channel_width", 160},
      {"VHT channel width words", "VHT channel width 80", "channel_width", 80},
      {"VHT channel width 40", "VHT channel width 40", "channel_width", 40},
      {"SSID with escaped blank edges and backslash", "SSID: \\x20a\\x5cb\\x20", "ssid", " a\\b "},
      {"SSID with quote and semicolon", "SSID: my\"net;reboot", "ssid", "my\"net;reboot"},
      {"SSID bytes that are not UTF-8", "SSID: bad\\xff", "ssid", "bad\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rows = _parse_iw_scan("BSS 01:02:03:04:05:06(on wlan0)\n" + c.body + "\n", TS, {});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][c.field], c.expected);
  }
}

TEST(IwScanParser, BadFiguresAndGarbage) {
  // A signal run that is not a number fails the whole parse.
  EXPECT_THROW(_parse_iw_scan("BSS 01:02:03:04:05:06\n\tsignal: - dBm\n", TS, {}), std::invalid_argument);
  EXPECT_THROW(_parse_iw_scan("BSS 01:02:03:04:05:06\n\tsignal: -4.5.6 dBm\n", TS, {}), std::invalid_argument);
  // Lines before the first header never make a row; garbage makes none either.
  EXPECT_TRUE(_parse_iw_scan("\tSSID: orphan\n\tfreq: 2412\n", TS, {}).empty());
  // The explicit length keeps the leading NUL and the bytes after it in the input.
  EXPECT_TRUE(_parse_iw_scan(std::string("\x00\xff\xfe\n\n\r\nBSS \nBSS Load:\n", 20), TS, {}).empty());
  // Truncated mid-block: the row so far is kept.
  auto rows = _parse_iw_scan("BSS 01:02:03:04:05:06(on wlan0)\n\tsignal: -50.00 dBm\n\tSSID: Hal", TS, {});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["ssid"], "Hal");
  EXPECT_EQ(rows[0]["signal_dbm"], -50);
}

TEST(IwlistParser, RealScan) {
  LogCapture log;
  // BSSIDs keep the upper case as printed by iwlist, and the channel width comes out as 20 for
  // every row.
  auto rows = _parse_iwlist(monitor_data("iwlist_scan.txt"), TS, {"HomeNet"});
  Record null;
  expect_rows(rows, {
                        {"A0:B1:C2:D3:E4:F5", "HomeNet", 1, 2412.0, -39, 70, 20, "2.4GHz", "WPA2", 1},
                        {"00:1A:2B:3C:4D:5E", "Neighbour Net", 36, 5180.0, -65, 45, 20, "5GHz", "WPA", 0},
                        {"00:1A:2B:3C:4D:61", "", 11, 2462.0, -90, 20, 20, "2.4GHz", "Open", 0},
                    });
  EXPECT_TRUE(log.has("INFO   Spectrum (iwlist): found 3 networks"));
}

TEST(IwlistParser, EmptyAndBadFigures) {
  LogCapture log;
  // An empty scan gives no rows, but the count line is still logged with 0.
  EXPECT_TRUE(_parse_iwlist(monitor_data("iwlist_empty.txt"), TS, {}).empty());
  EXPECT_TRUE(log.has("INFO   Spectrum (iwlist): found 0 networks"));
  // A malformed frequency or signal figure throws rather than being skipped.
  EXPECT_THROW(_parse_iwlist("Cell 01 - Address: 00:11:22:33:44:55\nFrequency:2..4 GHz\n", TS, {}),
               std::invalid_argument);
  EXPECT_THROW(_parse_iwlist("Cell 01 - Address: 00:11:22:33:44:55\nQuality=5/70  Signal level=- dBm\n", TS, {}),
               std::invalid_argument);
}

// iw dev <iface> scan runs first. iwlist runs only when iw prints nothing but blanks or fails. The
// warning is checked only in the last case, where it quotes iwlist's standard error with the
// trailing newlines removed.
TEST(CollectSpectrum, IwFirstThenIwlistThenNothing) {
  struct Case {
    const char* name;
    CommandResult iw, iwlist;
    size_t rows;
    std::vector<std::string> commands;
    const char* warning;
  } cases[] = {
      {"iw answers", {0, monitor_data("iw_scan.txt"), ""}, {}, 7, {"iw dev wlan0 scan"}, nullptr},
      {"iw prints nothing",
       {0, "", ""},
       {0, monitor_data("iwlist_scan.txt"), ""},
       3,
       {"iw dev wlan0 scan", "iwlist wlan0 scan"},
       nullptr},
      {"iw prints blanks",
       {0, " \n", ""},
       {0, monitor_data("iwlist_scan.txt"), ""},
       3,
       {"iw dev wlan0 scan", "iwlist wlan0 scan"},
       nullptr},
      {"iw busy",
       {240, "", "command failed: Device or resource busy (-16)"},
       {0, "", ""},
       0,
       {"iw dev wlan0 scan", "iwlist wlan0 scan"},
       nullptr},
      {"both fail",
       {-1, "", "TIMEOUT"},
       {255, "", "wlan0     Interface doesn't support scanning.\n\n"},
       0,
       {"iw dev wlan0 scan", "iwlist wlan0 scan"},
       "WARNING Spectrum scan failed: wlan0     Interface doesn't support scanning."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    ScriptedRunner runner;
    runner.on("iw dev", c.iw).on("iwlist", c.iwlist);
    FakeEnv env;
    auto rows = collect_spectrum(runner, env, "wlan0", {});
    EXPECT_EQ(rows.size(), c.rows);
    EXPECT_EQ(runner.texts(), c.commands);
    // Every command, including the fallback, runs without a shell and with a 30-second timeout.
    for (const auto& call : runner.calls()) {
      EXPECT_FALSE(call.cmd.is_shell());
      EXPECT_EQ(call.timeout, 30);
    }
    if (c.warning) EXPECT_TRUE(log.has(c.warning));
  }
}

TEST(CollectSpectrum, UnsafeInterfaceRunsNothing) {
  // Shell syntax, an empty name, a space, a path and an overlong name are all refused before any
  // command runs. The warning quotes the rejected name.
  for (const char* iface : {"wlan0;reboot", "", "wlan0 up", "../../etc", "averyveryverylongname"}) {
    LogCapture log;
    ScriptedRunner runner;
    FakeEnv env;
    EXPECT_TRUE(collect_spectrum(runner, env, iface, {}).empty());
    EXPECT_TRUE(runner.calls().empty());
    EXPECT_TRUE(log.has(std::string("WARNING Spectrum scan: unsafe interface name rejected: '") + iface + "'"));
  }
}

}  // namespace
}  // namespace wexo
