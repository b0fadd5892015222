#pragma once

#include <string>
#include <vector>

#include "command_runner.h"
#include "env.h"

namespace wexo {

// iw prints bytes of an SSID outside printable ASCII (and a blank at either
// end, and the backslash) as \xNN; this turns them back into bytes, so
// "Caf\xc3\xa9" reads "Café". Other text is left as it is.
std::string decode_iw_escapes(const std::string& text);

// The network names of `iw dev <iface> scan` output: every line holding
// "SSID:" gives the text after its last "SSID: ", trimmed, then decoded.
// Empty names are dropped; the names are unique and sorted ascending.
std::vector<std::string> parse_scan_ssids(const std::string& output);

// Scans with `sudo iw dev <iface> scan` (argument vector, 15 s limit). An
// interface name failing _is_safe_iface gives an empty list and runs nothing.
// A scan past its time limit throws (the request answers 500); any other
// failure gives whatever names the output held.
std::vector<std::string> scan_networks(CommandRunner& runner, const std::string& iface);

// The Wi-Fi interfaces of the machine, never empty: the names `iw dev`
// reports, else the /sys/class/net entries with a wireless entry, else
// "wlan0".
std::vector<std::string> get_wifi_interfaces(CommandRunner& runner, const Env& env);

}  // namespace wexo
