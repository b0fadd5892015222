#pragma once

#include <optional>
#include <string>

#include "command_runner.h"
#include "env.h"

namespace wexo {

// The four network probes of a band test. A probe never fails to its caller:
// it returns its failure values instead, and those go straight into the
// band's result row.

struct PingResult {
  std::optional<double> avg_ms;  // average round trip of the replies
  double loss_pct = 100.0;       // packet loss in percent
};

struct SpeedResult {
  std::optional<double> download_mbps;
  std::optional<double> upload_mbps;
  std::optional<double> latency_ms;
};

struct CurlResult {
  std::optional<double> total_ms;
  std::optional<long long> bytes;
  std::optional<long long> status;
};

struct DnsResult {
  std::optional<double> elapsed_ms;  // absent when the lookup never ran
  int ok = 0;                        // 1 when the server gave at least one answer
};

// Pings host count times with 3 s per reply. A private host (10., 192.168.,
// 172.) is pinged through iface when one is given. Failure: (absent, 100.0).
PingResult test_ping(CommandRunner& runner, const std::string& host, int count = 5, const std::string& iface = "");

// One run of speedtest-cli (120 s limit). Failure: all absent.
SpeedResult test_speedtest(CommandRunner& runner);

// Fetches url with curl, without following redirects (35 s limit). Failure,
// including a rejected URL: all absent.
CurlResult test_curl(CommandRunner& runner, const std::string& url);

// Looks host up at dns_server with dig (10 s limit) and times it with the
// env's clock. A lookup that ran returns its elapsed time, with ok 0 when no
// answer came. A host or server refused by the guard never ran: (absent, 0),
// so it counts as a failure without pulling the average time down.
DnsResult test_dns(CommandRunner& runner, Env& env, const std::string& host, const std::string& dns_server);

// Parsers of the tools' output, for the probes and their tests.

// Loss and average of a ping summary: loss is the number just before the first
// "% packet loss" (100.0 without one); the average is the second field of the
// "rtt min/avg/max/mdev = " line (absent without one).
PingResult parse_ping_output(const std::string& out);
// "Ping", "Download" and "Upload" lines of speedtest-cli --simple.
SpeedResult parse_speedtest_output(const std::string& out);
// "<status>|<bytes>|<seconds>" as curl -w prints it; all absent otherwise.
CurlResult parse_curl_output(const std::string& out);

}  // namespace wexo
