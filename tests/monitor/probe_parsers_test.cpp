// Parsers of ping, speedtest-cli, curl, top, free, ip and iw link output,
// fed with captured tool output.
#include <gtest/gtest.h>

#include <cmath>

#include "band_test.h"
#include "probes.h"
#include "stage_test_support.h"
#include "system_stats.h"
#include "text_scan.h"

namespace wexo {
namespace {

using testing::monitor_data;

// Each captured output gives the average RTT and the loss percentage. When every reply is lost or
// only errors come back, the average is absent and loss is 100.
TEST(PingParser, SummariesOfRealOutput) {
  struct Case {
    const char* file;
    std::optional<double> avg;
    double loss;
  } cases[] = {
      {"ping_all_answered.txt", 2.318, 0.0},
      {"ping_partial_loss.txt", 14.603, 40.0},
      {"ping_third_lost.txt", 2.910, 33.3333},
      {"ping_all_lost.txt", std::nullopt, 100.0},
      {"ping_unreachable_errors.txt", std::nullopt, 100.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    PingResult r = parse_ping_output(monitor_data(c.file));
    EXPECT_EQ(r.avg_ms, c.avg);
    EXPECT_DOUBLE_EQ(r.loss_pct, c.loss);
  }
}

// Any input without a complete, numeric summary gives the failure values: no average and 100
// percent loss.
TEST(PingParser, TruncatedOrGarbageGivesFailureValues) {
  for (std::string out :
       {std::string(""), std::string("rtt min/avg/max/mdev = 1.0"), std::string("% packet loss"),
        std::string("rtt min/avg/max/mdev = a/b/c/d ms\n..% packet loss"), std::string("\xff\xfe\x00garbage", 11)}) {
    PingResult r = parse_ping_output(out);
    EXPECT_FALSE(r.avg_ms);
    EXPECT_DOUBLE_EQ(r.loss_pct, 100.0);
  }
}

// Latency, download and upload are read from the simple-format lines.
TEST(SpeedtestParser, SimpleOutputAndPartialOutput) {
  SpeedResult r = parse_speedtest_output(monitor_data("speedtest_simple.txt"));
  EXPECT_EQ(r.latency_ms, 12.345);
  EXPECT_EQ(r.download_mbps, 93.21);
  EXPECT_EQ(r.upload_mbps, 11.87);

  // A later line of the same kind replaces the earlier; missing lines stay absent.
  r = parse_speedtest_output("Download: 10.5 Mbit/s\nDownload: 20.25 Mbit/s\nPing: . ms\n");
  EXPECT_EQ(r.download_mbps, 20.25);
  EXPECT_FALSE(r.upload_mbps);
  EXPECT_FALSE(r.latency_ms);
}

// Output has the form status|bytes|seconds, and seconds are turned into milliseconds. For example
// "  301|0|0.5" gives 500.0 ms, 0 bytes and status 301. Two fields, four fields or a non-numeric
// field leave all three values absent.
TEST(CurlParser, WriteOutFormat) {
  struct Case {
    std::string out;
    std::optional<double> ms;
    std::optional<long long> bytes, status;
  } cases[] = {
      {monitor_data("curl_ok.txt"), 123.456, 12345, 200},
      {monitor_data("curl_404.txt"), 51.233, 548, 404},
      {"  301|0|0.5\n", 500.0, 0, 301},
      {"200|12345", std::nullopt, std::nullopt, std::nullopt},
      {"200|x|0.1", std::nullopt, std::nullopt, std::nullopt},
      {"200|1|2|3", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    CurlResult r = parse_curl_output(c.out);
    ASSERT_EQ(r.total_ms.has_value(), c.ms.has_value());
    // A tolerance is used because the value comes from a seconds-to-milliseconds conversion in
    // floating point.
    if (c.ms) EXPECT_NEAR(*r.total_ms, *c.ms, 1e-9);
    EXPECT_EQ(r.bytes, c.bytes);
    EXPECT_EQ(r.status, c.status);
  }
}

TEST(TopParser, ThreeFormsAndNoMatch) {
  // The procps-ng, older procps and whole-number forms all yield the user CPU share.
  EXPECT_EQ(parse_top_cpu(monitor_data("top_procps_ng.txt")), 2.3);
  EXPECT_EQ(parse_top_cpu(monitor_data("top_procps_old.txt")), 3.1);
  EXPECT_EQ(parse_top_cpu(monitor_data("top_whole_number.txt")), 12.0);
  EXPECT_EQ(parse_top_cpu("%Cpu(s):  3.1 us,  1.0 sy"), 3.1);
  // The user share, not the first figure of the line: "100.0 id" is skipped.
  EXPECT_EQ(parse_top_cpu("%Cpu(s):100.0 id,  0.5 us"), 0.5);
  EXPECT_FALSE(parse_top_cpu(""));
  EXPECT_FALSE(parse_top_cpu("top: failed tty get"));
  EXPECT_FALSE(parse_top_cpu("Cpu(s): ..."));
}

// Total and used MB come from the Mem line. Output with no Mem line gives no result, but a Mem
// line with too few or non-numeric fields throws.
TEST(FreeParser, MemLine) {
  auto mem = parse_free_mem(monitor_data("free_m.txt"));
  ASSERT_TRUE(mem);
  EXPECT_EQ(mem->total_mb, 3792);
  EXPECT_EQ(mem->used_mb, 1011);
  EXPECT_FALSE(parse_free_mem("              total        used\nSwap: 0 0 0\n"));
  EXPECT_THROW(parse_free_mem("Mem: 3792\n"), std::invalid_argument);
  EXPECT_THROW(parse_free_mem("Mem: lots 12\n"), std::invalid_argument);
}

TEST(IpParsers, AddressGatewayAndResolver) {
  EXPECT_EQ(parse_inet_address(monitor_data("ip_addr_wlan0.txt")), "192.168.1.23");
  EXPECT_EQ(parse_default_gateway(monitor_data("ip_route_wlan0.txt")), "192.168.1.1");
  EXPECT_EQ(parse_resolv_nameserver(monitor_data("resolv.conf")), "192.168.1.1");
  // An interface with only an inet6 address has no IPv4 address to return.
  EXPECT_FALSE(parse_inet_address("3: wlan0: <NO-CARRIER> mtu 1500\n    inet6 fe80::1/64 scope link\n"));
  EXPECT_FALSE(parse_default_gateway("192.168.1.0/24 proto kernel scope link src 192.168.1.23\n"));
  // A default route via an IPv6 gateway is not taken as the gateway.
  EXPECT_FALSE(parse_default_gateway("default via fe80::1 proto ra\n"));
  EXPECT_FALSE(parse_resolv_nameserver("search home\n"));
  // A nameserver line without an address yields nothing.
  EXPECT_FALSE(parse_resolv_nameserver("nameserver\n"));
  // A later "default via" with an address is still found after one without.
  EXPECT_EQ(parse_default_gateway("default via fe80::1\ndefault via 10.0.0.1 metric 50\n"), "10.0.0.1");
}

// Every expected quality fits 2 × (dBm + 100) clamped to 0–100. For example -67 gives 66, -75
// gives 50, -45 gives 100 and -101 gives 0. The bitrate stays absent without a "tx bitrate"
// figure.
TEST(IwLinkParser, SignalQualityAndRate) {
  struct Case {
    std::string out;
    std::optional<long long> dbm, quality;
    std::optional<double> rate;
  } cases[] = {
      {monitor_data("iw_link_5ghz.txt"), -45, 100, 866.7},
      {monitor_data("iw_link_24ghz.txt"), -67, 66, 72.2},
      {monitor_data("iw_link_not_connected.txt"), std::nullopt, std::nullopt, std::nullopt},
      {"\tsignal: -101 dBm\n", -101, 0, std::nullopt},
      {"\tsignal: -75 dBm\n\ttx bitrate: 6.0 MBit/s\n", -75, 50, 6.0},
      {"\tsignal: -50dBm\n", -50, 100, std::nullopt},
      {"\tsignal: dBm\n\ttx bitrate: MBit/s\n", std::nullopt, std::nullopt, std::nullopt},
      {"   \n", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    LinkSignal s = parse_iw_link(c.out);
    EXPECT_EQ(s.signal_dbm, c.dbm);
    EXPECT_EQ(s.quality, c.quality);
    EXPECT_EQ(s.tx_bitrate, c.rate);
  }
}

// parse_decimal allows surrounding blanks and a missing integer or fraction part. It rejects empty
// input, lone signs, repeated dots, nan, inf, the out-of-range 1e999 and hex. parse_whole accepts
// a plus sign and rejects fractions and values that do not fit.
TEST(TextScan, DecimalAndWholeNumbers) {
  EXPECT_EQ(parse_decimal("-45.67"), -45.67);
  EXPECT_EQ(parse_decimal(" 12 "), 12.0);
  EXPECT_EQ(parse_decimal("5."), 5.0);
  EXPECT_EQ(parse_decimal(".5"), 0.5);
  for (const char* bad : {"", "-", ".", "1.2.3", "--5", "5-3", "nan", "inf", "1e999", "0x10"})
    EXPECT_FALSE(parse_decimal(bad)) << bad;
  EXPECT_EQ(parse_whole(" 10 "), 10);
  EXPECT_EQ(parse_whole("+7"), 7);
  for (const char* bad : {"", "ten", "1.5", "-", "99999999999999999999"}) EXPECT_FALSE(parse_whole(bad)) << bad;
}

TEST(TextScan, RoundingIsToNearestWithTiesToEven) {
  // 1011 / 3792 × 100 is 26.66…, which rounds to 26.7. This is the memory-percentage sum used with
  // the free_m.txt figures.
  EXPECT_DOUBLE_EQ(round_to(1011.0 / 3792 * 100, 1), 26.7);
  EXPECT_DOUBLE_EQ(round_to(31268536320 / 1e9, 2), 31.27);
  // 0.125 is exact in binary, so it is a true tie and goes to the even 0.12. 0.375 goes to the
  // even 0.38.
  EXPECT_DOUBLE_EQ(round_to(0.125, 2), 0.12);  // exact tie in binary: even neighbour
  EXPECT_DOUBLE_EQ(round_to(0.375, 2), 0.38);
}

// Valid UTF-8 passes through unchanged. Each invalid byte becomes U+FFFD (EF BF BD).
TEST(TextScan, InvalidUtf8IsReplaced) {
  EXPECT_EQ(utf8_or_replacement("Caf\xc3\xa9"), "Caf\xc3\xa9");
  EXPECT_EQ(utf8_or_replacement("a\xff"
                                "b"),
            "a\xef\xbf\xbd"
            "b");
  EXPECT_EQ(utf8_or_replacement("\xc3"), "\xef\xbf\xbd");                                  // truncated sequence
  // An encoded surrogate is rejected byte by byte, giving three replacement characters.
  EXPECT_EQ(utf8_or_replacement("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");  // surrogate
}

}  // namespace
}  // namespace wexo
