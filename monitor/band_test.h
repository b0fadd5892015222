#pragma once

#include <optional>
#include <string>

#include "command_runner.h"
#include "device_store.h"
#include "env.h"

namespace wexo {

struct IfaceInfo {
  std::optional<std::string> address;  // IPv4 address of the interface
  std::optional<std::string> gateway;  // its default route's gateway
  std::optional<std::string> dns;      // first nameserver of /etc/resolv.conf
};

struct LinkSignal {
  std::optional<long long> signal_dbm;
  std::optional<long long> quality;  // 2 x (dBm + 100), within 0..100
  std::optional<double> tx_bitrate;  // Mbit/s
};

// Tests one band end to end: association, address facts, link signal,
// preferred route, the probes, and stores exactly one result row, also when
// the association or the gateway is missing (with `error` set). Throws, and
// stores nothing, when ping_count is not a whole number or the store write
// fails; the driver logs that.
void run_band(CommandRunner& runner, Env& env, const DeviceStore& store, const ConfigMap& cfg,
              const std::string& band_label, const std::string& ssid, const std::string& password);

// Address (`ip -4 addr show`), gateway (`ip route show dev`) and DNS server
// (/etc/resolv.conf through env) of iface; each absent when unknown.
IfaceInfo get_iface_info(CommandRunner& runner, Env& env, const std::string& iface);

// Signal, quality and transmit rate from `iw dev <iface> link` (10 s limit);
// all absent when not connected or unreadable.
LinkSignal get_link_signal(CommandRunner& runner, const std::string& iface);

// Makes the default route through iface's gateway the preferred one (metric
// 50). Warns "No default route found for <iface>" when there is no gateway.
void set_preferred_route(CommandRunner& runner, const std::string& iface);

// Parsers behind the operations above.
std::optional<std::string> parse_inet_address(const std::string& ip_addr_out);
std::optional<std::string> parse_default_gateway(const std::string& ip_route_out);
std::optional<std::string> parse_resolv_nameserver(const std::string& resolv_conf);
LinkSignal parse_iw_link(const std::string& out);

}  // namespace wexo
