/*
 * Runs the network probes (ping, speedtest-cli, curl and dig) through the CommandRunner and parses
 * their output into result structs. A field stays empty when its figure cannot be read. Hosts and
 * URLs pass the guards first; a rejected one is logged and yields an empty result without running
 * any command.
 */
#include "probes.h"

#include "guards.h"
#include "identity.h"
#include "logging.h"
#include "text_scan.h"

namespace wexo {
namespace {

constexpr std::string_view NUMBER_CHARS = "0123456789.";

// Only hosts with these prefixes get ping's -I binding to the interface; other hosts follow the
// routing table.
bool is_private_host(const std::string& host) {
  return starts_with(host, "10.") || starts_with(host, "192.168.") || starts_with(host, "172.");
}

}  // namespace

PingResult parse_ping_output(const std::string& out) {
  PingResult result;
  size_t at = out.find("% packet loss");
  if (at != std::string::npos) {
    // Walks back from "% packet loss" over digits and dots, so "4 received, 20% packet loss" gives
    // 20.
    size_t start = at;
    while (start > 0 && NUMBER_CHARS.find(out[start - 1]) != std::string_view::npos) --start;
    if (auto loss = parse_decimal(std::string_view(out).substr(start, at - start))) result.loss_pct = *loss;
  }
  const std::string_view rtt = "rtt min/avg/max/mdev = ";
  size_t line = out.find(rtt);
  if (line != std::string::npos) {
    std::string_view rest = std::string_view(out).substr(line + rtt.size());
    size_t first = rest.find('/');
    if (first != std::string_view::npos) {
      size_t second = rest.find_first_of("/ \n", first + 1);
      // The average is the field between the first and second slash: "= 1.1/2.2/3.3/0.4 ms" gives
      // 2.2.
      if (second != std::string_view::npos && rest[second] == '/')
        result.avg_ms = parse_decimal(rest.substr(first + 1, second - first - 1));
    }
  }
  return result;
}

PingResult test_ping(CommandRunner& runner, const std::string& host, int count, const std::string& iface) {
  if (!_is_safe_host(host)) {
    main_log().warn("test_ping: unsafe host rejected: '{}'", host);
    return {};
  }
  std::vector<std::string> args = {"ping", "-c" + std::to_string(count), "-W3"};
  if (!iface.empty() && is_private_host(host)) args.push_back("-I" + iface);
  args.push_back(host);
  // The timeout is 4 s per packet plus 10 s, so 5 packets allow 30 s.
  CommandResult r = runner.run(Command(std::move(args)), static_cast<double>(count) * 4 + 10);
  // A non-zero status is still parsed when every packet was lost, so a full loss is recorded as
  // 100 rather than left absent.
  if (r.status != 0 && !contains(r.out, "100% packet loss")) return {};
  return parse_ping_output(r.out);
}

SpeedResult parse_speedtest_output(const std::string& out) {
  SpeedResult result;
  for (const std::string& line : split_lines(out)) {
    std::optional<double>* target = nullptr;
    if (starts_with(line, "Ping"))
      target = &result.latency_ms;
    else if (starts_with(line, "Download"))
      target = &result.download_mbps;
    else if (starts_with(line, "Upload"))
      target = &result.upload_mbps;
    if (!target) continue;
    // Takes the first number on a Ping, Download or Upload line; "Download: 93.45 Mbit/s" gives
    // 93.45. A later line of the same kind overwrites it.
    size_t at = line.find_first_of(NUMBER_CHARS);
    if (at == std::string::npos) continue;
    // A run such as "." or "1.2.3" is not a figure; the value stays as it was.
    if (auto value = parse_decimal(run_of(line, at, NUMBER_CHARS))) *target = value;
  }
  return result;
}

SpeedResult test_speedtest(CommandRunner& runner) {
  CommandResult r = runner.run(Command::shell("speedtest-cli --simple --secure"), 120);
  if (r.status != 0) return {};
  return parse_speedtest_output(r.out);
}

CurlResult parse_curl_output(const std::string& out) {
  std::string text = trim(out);
  size_t a = text.find('|');
  if (a == std::string::npos) return {};
  size_t b = text.find('|', a + 1);
  // The output must hold exactly two bars: "200|1256|0.153" gives status 200, 1256 bytes and 153
  // ms. Any other shape yields an empty result.
  if (b == std::string::npos || text.find('|', b + 1) != std::string::npos) return {};
  auto status = parse_whole(std::string_view(text).substr(0, a));
  auto bytes = parse_whole(std::string_view(text).substr(a + 1, b - a - 1));
  auto seconds = parse_decimal(std::string_view(text).substr(b + 1));
  if (!status || !bytes || !seconds) return {};
  return CurlResult{*seconds * 1000, *bytes, *status};
}

CurlResult test_curl(CommandRunner& runner, const std::string& url) {
  if (!_is_safe_url(url)) {
    main_log().warn("test_curl: unsafe URL rejected: '{}'", url);
    return {};
  }
  // The runner's 35 s limit sits above curl's own --max-time of 30 s.
  CommandResult r =
      runner.run(Command{"curl", "-o", "/dev/null", "-s", "-w", "%{http_code}|%{size_download}|%{time_total}",
                         "--connect-timeout", "10", "--max-time", "30", url},
                 35);
  if (r.status != 0) return {};
  return parse_curl_output(r.out);
}

DnsResult test_dns(CommandRunner& runner, Env& env, const std::string& host, const std::string& dns_server) {
  if (!_is_safe_host(host) || !_is_safe_host(dns_server)) {
    main_log().warn("test_dns: unsafe host/server rejected: '{}' '{}'", host, dns_server);
    return {};
  }
  double start = env.now_precise();
  CommandResult r = runner.run(Command{"dig", "+time=5", "+tries=1", "@" + dns_server, host, "A", "+short"}, 10);
  // The elapsed time covers the whole dig run and is recorded even when the lookup fails. ok is 1
  // only for exit status 0 with a non-empty answer.
  double elapsed = (env.now_precise() - start) * 1000;
  return DnsResult{elapsed, r.status == 0 && !trim(r.out).empty() ? 1 : 0};
}

}  // namespace wexo
