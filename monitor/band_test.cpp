/*
 * Tests one Wi-Fi band and records the outcome as a single row. run_band associates, gathers
 * interface facts through get_iface_info and get_link_signal, moves the default route onto the
 * interface, runs the ping, speedtest, curl and DNS probes, and then stores the row. The parse_
 * functions turn command output or resolv.conf text into optional values, so a missing figure
 * becomes null in the row rather than an error.
 */
#include "band_test.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "identity.h"
#include "logging.h"
#include "probes.h"
#include "text_scan.h"
#include "wifi_association.h"

namespace wexo {
namespace {

// ping_count comes from the configuration, with "5" as the default. It must parse as a whole
// number within int's range; otherwise invalid_argument ends the band before any row is stored.
int ping_count_of(const ConfigMap& cfg) {
  std::string text = config_value(cfg, "ping_count", "5");
  auto count = parse_whole(text);
  if (!count || *count < std::numeric_limits<int>::min() || *count > std::numeric_limits<int>::max())
    throw std::invalid_argument("ping_count is not a whole number: '" + text + "'");
  return static_cast<int>(*count);
}

template <typename T>
Record json_or_null(const std::optional<T>& value) {
  // An absent optional becomes JSON null in the result row.
  return value ? Record(*value) : Record();
}

template <typename T>
std::string text_of(const std::optional<T>& value) {
  return value ? fmt::format("{}", *value) : ABSENT_WORD;
}

}  // namespace

std::optional<std::string> parse_inet_address(const std::string& out) { return ipv4_after(out, "inet "); }
std::optional<std::string> parse_default_gateway(const std::string& out) { return ipv4_after(out, "default via "); }

// Only the first line that begins with nameserver counts, and its second field is the answer. When
// that field is missing, the result is absent without looking at later lines.
std::optional<std::string> parse_resolv_nameserver(const std::string& resolv_conf) {
  for (const std::string& line : split_lines(resolv_conf)) {
    if (!starts_with(line, "nameserver")) continue;
    std::istringstream fields(line);
    std::string keyword, server;
    fields >> keyword >> server;
    if (server.empty()) return std::nullopt;
    return server;
  }
  return std::nullopt;
}

LinkSignal parse_iw_link(const std::string& out) {
  LinkSignal link;
  // Empty output or a Not connected report leaves all three fields absent.
  if (trim(out).empty() || contains(out, "Not connected")) return link;
  std::string_view text = out;
  // Takes the first "signal:" that is followed by an optional minus sign, digits and then dBm; for
  // example, "signal: -52 dBm" gives -52. An occurrence of another shape is passed over, and the
  // search resumes after it.
  for (size_t at = text.find("signal:"); at != std::string_view::npos && !link.signal_dbm;
       at = text.find("signal:", at + 1)) {
    size_t pos = skip_space(text, at + 7);
    size_t start = pos;
    if (pos < text.size() && text[pos] == '-') ++pos;
    std::string_view digits = run_of(text, pos, DIGITS);
    if (digits.empty()) continue;
    pos = skip_space(text, pos + digits.size());
    if (text.substr(pos, 3) == "dBm") link.signal_dbm = parse_whole(text.substr(start, pos - start));
  }
  // The same search finds the transmit rate: digits and dots followed by MBit/s, so "tx bitrate:
  // 72.2 MBit/s" gives 72.2.
  for (size_t at = text.find("tx bitrate:"); at != std::string_view::npos && !link.tx_bitrate;
       at = text.find("tx bitrate:", at + 1)) {
    size_t pos = skip_space(text, at + 11);
    std::string_view rate = run_of(text, pos, "0123456789.");
    if (rate.empty()) continue;
    pos = skip_space(text, pos + rate.size());
    if (text.substr(pos, 6) == "MBit/s") {
      link.tx_bitrate = parse_decimal(rate);
      if (!link.tx_bitrate) break;  // "1.2.3": the first such figure is unreadable
    }
  }
  // Maps -100..-50 dBm linearly onto 0..100. For example, -60 dBm gives 2 x 40 = 80, -45 gives 110
  // clamped to 100, and -110 gives -20 clamped to 0.
  if (link.signal_dbm) link.quality = std::clamp(2 * (*link.signal_dbm + 100), 0LL, 100LL);
  return link;
}

IfaceInfo get_iface_info(CommandRunner& runner, Env& env, const std::string& iface) {
  IfaceInfo info;
  info.address = parse_inet_address(runner.run(Command{"ip", "-4", "addr", "show", iface}).out);
  info.gateway = parse_default_gateway(runner.run(Command{"ip", "route", "show", "dev", iface}).out);
  if (auto resolv = env.read_system_file("/etc/resolv.conf")) info.dns = parse_resolv_nameserver(*resolv);
  return info;
}

LinkSignal get_link_signal(CommandRunner& runner, const std::string& iface) {
  CommandResult r = runner.run(Command{"iw", "dev", iface, "link"}, 10);
  // A failing iw run yields an all-absent LinkSignal, the same as no connection.
  if (r.status != 0) return {};
  return parse_iw_link(r.out);
}

void set_preferred_route(CommandRunner& runner, const std::string& iface) {
  auto gateway = parse_default_gateway(runner.run(Command{"ip", "route", "show", "dev", iface}).out);
  if (!gateway) {
    main_log().warn("No default route found for {}", iface);
    return;
  }
  // The delete runs first and its failure is ignored, so the add below does not meet a metric-50
  // route left from an earlier run. The add's outcome is not checked either.
  runner.run(Command{"ip", "route", "del", "default", "via", *gateway, "dev", iface, "metric", "50"});
  runner.run(Command{"ip", "route", "add", "default", "via", *gateway, "dev", iface, "metric", "50"});
  main_log().info("Set preferred route: default via {} dev {} metric 50", *gateway, iface);
}

void run_band(CommandRunner& runner, Env& env, const DeviceStore& store, const ConfigMap& cfg,
              const std::string& band_label, const std::string& ssid, const std::string& password) {
  auto& log = main_log();
  const std::string iface = config_value(cfg, "iface");
  const int ping_count = ping_count_of(cfg);

  // Every row carries ts, band, ssid and error. error stays null once the band gets past the
  // gateway check, even if later probes find nothing.
  Record row = Record::object();
  row["ts"] = env.now();
  row["band"] = band_label;
  row["ssid"] = ssid;
  row["error"] = nullptr;

  // A failed association still stores a row, holding only the base fields and the error text.
  if (!wpa_connect(runner, env, iface, ssid, password)) {
    row["error"] = "Failed to associate to " + ssid;
    store.insert_result(row);
    return;
  }

  IfaceInfo info = get_iface_info(runner, env, iface);
  row["gateway_ip"] = json_or_null(info.gateway);
  row["dns_server"] = json_or_null(info.dns);
  log.info("  IP={} GW={} DNS={}", fmt_value(info.address), fmt_value(info.gateway), fmt_value(info.dns));

  LinkSignal link = get_link_signal(runner, iface);
  row["signal_dbm"] = json_or_null(link.signal_dbm);
  row["link_quality"] = json_or_null(link.quality);
  row["tx_bitrate"] = json_or_null(link.tx_bitrate);
  if (link.signal_dbm)
    log.info("  Signal: {} dBm ({}% quality), TX rate: {} Mbit/s", *link.signal_dbm, text_of(link.quality),
             fmt_value(link.tx_bitrate));
  else
    log.warn("  Could not read signal strength from iw");

  // Without a gateway there is no route to prefer and nothing to ping, so the row is stored with
  // the facts gathered so far.
  if (!info.gateway) {
    row["error"] = "No gateway — DHCP may have failed";
    store.insert_result(row);
    return;
  }

  set_preferred_route(runner, iface);
  // Pauses one second between switching the route and the first probe over it.
  env.sleep(1);

  log.info("  Ping gateway ({} packets)...", ping_count);
  PingResult gw = test_ping(runner, *info.gateway, ping_count, iface);
  row["ping_gw_ms"] = json_or_null(gw.avg_ms);
  row["ping_gw_loss"] = gw.loss_pct;

  const std::string external = config_value(cfg, "external_ip");
  log.info("  Ping {} ({} packets)...", external, ping_count);
  PingResult ext = test_ping(runner, external, ping_count, iface);
  row["ping_ext_ms"] = json_or_null(ext.avg_ms);
  row["ping_ext_loss"] = ext.loss_pct;

  std::optional<double> dl, ul;
  // speedtest_enabled is compared case-insensitively with "true" as the default, so True or TRUE
  // also enable it and any other text disables it. When it is disabled, dl and ul stay absent and
  // feed only the final log line.
  if (to_lower(config_value(cfg, "speedtest_enabled", "true")) == "true") {
    log.info("  Speedtest...");
    SpeedResult speed = test_speedtest(runner);
    dl = speed.download_mbps;
    ul = speed.upload_mbps;
    row["dl_mbps"] = json_or_null(speed.download_mbps);
    row["ul_mbps"] = json_or_null(speed.upload_mbps);
    row["ping_st_ms"] = json_or_null(speed.latency_ms);
  } else {
    log.info("  Speedtest disabled, skipping.");
  }

  const std::string url = config_value(cfg, "curl_url");
  log.info("  Curl {}...", url);
  CurlResult curl = test_curl(runner, url);
  row["curl_ms"] = json_or_null(curl.total_ms);
  row["curl_bytes"] = json_or_null(curl.bytes);
  row["curl_status"] = json_or_null(curl.status);

  // The DNS probe needs the nameserver from resolv.conf. Without it, dns_ms and dns_ok are left
  // out of the row entirely rather than set to null.
  if (info.dns) {
    const std::string host = config_value(cfg, "dns_host");
    log.info("  DNS {} via {}...", host, *info.dns);
    DnsResult dns = test_dns(runner, env, host, *info.dns);
    row["dns_ms"] = json_or_null(dns.elapsed_ms);
    row["dns_ok"] = dns.ok;
  } else {
    log.warn("  No DNS server found, skipping DNS test.");
  }

  log.info("  Done. dl={} ul={} ping_gw={}", fmt_value(dl), fmt_value(ul), fmt_value(gw.avg_ms));
  store.insert_result(row);
}

}  // namespace wexo
