#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "command_runner.h"
#include "env.h"

namespace wexo {

// Facts about the device and its clock for the system page. Every reader
// turns a failure into its fallback or leaves its key out; none throws.

// The board's facts: model, serial, eth_mac, eth_iface, wifi_mac,
// wifi_iface, hostname, os, arch; a key is present only when its source
// yielded it. wifi_ifaces: the machine's Wi-Fi interfaces, in order.
std::map<std::string, std::string> get_pi_info(CommandRunner& runner, const Env& env,
                                               const std::vector<std::string>& wifi_ifaces);

// Local date and time with the zone abbreviation; "Unknown" when the date
// command cannot be run at all.
std::string get_sys_time(CommandRunner& runner);
// The configured time zone; "UTC" when timedatectl does not tell it.
std::string get_sys_tz(CommandRunner& runner);
// Whether timedatectl reports the clock as synchronised.
bool get_ntp_synced(CommandRunner& runner);

// Shown when timesyncd.conf names no server.
inline constexpr const char* DEFAULT_NTP_SERVER = "pool.ntp.org";
// The NTP= value of timesyncd.conf as written (possibly empty);
// DEFAULT_NTP_SERVER when there is no such line or no readable file.
std::string get_ntp_server(const Env& env);

// The zones timedatectl knows, in its order; fixed_timezones() only when the
// command cannot be run at all (a command that prints nothing gives none).
std::vector<std::string> get_common_timezones(CommandRunner& runner);
const std::vector<std::string>& fixed_timezones();

// The device's wired IPv4 address, or nullopt.
std::optional<std::string> get_eth_ip(CommandRunner& runner);

// Time limit of the quick reading commands above.
inline constexpr double READ_TIMEOUT = 10;

}  // namespace wexo
