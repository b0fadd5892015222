/*
 * Gathers facts about the device and its clock for the system page by reading system files through
 * Env and running short commands through CommandRunner, each limited to READ_TIMEOUT. get_pi_info
 * builds a map of board facts from the device tree or cpuinfo, `ip link`, hostname, os-release and
 * uname, adding a key only when its source yields a value. The clock readers parse `date` and
 * `timedatectl` output and fall back to "Unknown", "UTC", false or the fixed zone list when the
 * command returns status -1. get_eth_ip tries the usual wired interface names in turn, then scans
 * every IPv4 address. Nothing is shared between calls except the static regexes.
 */
#include "system_info.h"

#include <algorithm>
#include <cctype>
#include <regex>
#include <sstream>

#include "identity.h"
#include "text_scan.h"

namespace wexo {
namespace {

// getline splits on '\n', so a final line without a newline is kept, a trailing newline adds no
// empty line, and empty text gives no lines at all.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Only the first prefix.size() characters are lowered, so prefix must already be lower case; a
// line shorter than prefix yields a shorter piece and never matches.
bool starts_with_nocase(const std::string& line, const std::string& prefix) {
  return to_lower(line.substr(0, prefix.size())) == prefix;
}

// The text after the first ':' of the first line of cpuinfo that begins
// (in any letter case) with prefix.
std::optional<std::string> cpuinfo_field(const std::string& cpuinfo, const std::string& prefix) {
  // A matching line without a colon is skipped and the search goes on, so "model name\t: ARMv7
  // Processor" gives "ARMv7 Processor" even if an earlier line with the same start lacks a colon.
  for (const auto& line : lines_of(cpuinfo)) {
    if (!starts_with_nocase(line, prefix)) continue;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    return trim(line.substr(colon + 1));
  }
  return std::nullopt;
}

std::optional<std::string> read_model(const Env& env) {
  // The first readable device-tree file wins, even if its text is empty after trimming; cpuinfo is
  // consulted only when neither file can be read.
  for (const char* file : {"/sys/firmware/devicetree/base/model", "/proc/device-tree/model"}) {
    auto text = env.read_system_file(file);
    if (!text) continue;
    while (!text->empty() && text->back() == '\0') text->pop_back();
    // Device-tree strings end in NUL bytes, which trim alone would not remove; they are stripped
    // just above.
    return trim(*text);
  }
  auto cpuinfo = env.read_system_file("/proc/cpuinfo");
  if (!cpuinfo) return std::nullopt;
  return cpuinfo_field(*cpuinfo, "model name");
}

// The hardware address of iface from `ip link show`, upper case; nullopt
// when the command fails or shows no Ethernet address.
std::optional<std::string> link_mac(CommandRunner& runner, const std::string& iface) {
  // Exactly 17 characters of lower-case hex and colons must follow "link/ether", which is how ip
  // prints the address. Interfaces without such a line, such as loopback, give nullopt.
  static const std::regex ether("link/ether ([0-9a-f:]{17})");
  // The exit status is not checked: a failed command simply has no matching output, so it still
  // ends as nullopt.
  CommandResult r = runner.run({"ip", "link", "show", iface}, READ_TIMEOUT);
  std::smatch m;
  if (!std::regex_search(r.out, m, ether)) return std::nullopt;
  std::string mac = m[1];
  std::transform(mac.begin(), mac.end(), mac.begin(), [](unsigned char c) { return std::toupper(c); });
  return mac;
}

// The first interface in ifaces that has an address sets both <prefix>_mac and <prefix>_iface, and
// later names are not tried. When none has one, both keys stay absent.
void add_mac(std::map<std::string, std::string>& info, CommandRunner& runner, const std::vector<std::string>& ifaces,
             const std::string& prefix) {
  for (const auto& iface : ifaces) {
    if (auto mac = link_mac(runner, iface)) {
      info[prefix + "_mac"] = *mac;
      info[prefix + "_iface"] = iface;
      return;
    }
  }
}

// The trimmed output of a command that ran to its end; nullopt otherwise.
std::optional<std::string> command_output(CommandRunner& runner, const Command& cmd) {
  // The result is used only when ok() holds; any other outcome gives nullopt, so the caller leaves
  // its key out.
  CommandResult r = runner.run(cmd, READ_TIMEOUT);
  if (!r.ok()) return std::nullopt;
  return trim(r.out);
}

// The trailing space in "inet " keeps inet6 lines out, so only the first dotted IPv4 address after
// it is captured.
const std::regex DOTTED("inet (\\d+\\.\\d+\\.\\d+\\.\\d+)");

}  // namespace

std::map<std::string, std::string> get_pi_info(CommandRunner& runner, const Env& env,
                                               const std::vector<std::string>& wifi_ifaces) {
  std::map<std::string, std::string> info;
  if (auto model = read_model(env)) info["model"] = *model;
  if (auto cpuinfo = env.read_system_file("/proc/cpuinfo"))
    if (auto serial = cpuinfo_field(*cpuinfo, "serial")) info["serial"] = *serial;
  // Wired names are tried in this order, so a board with both eth0 and end0 reports eth0.
  add_mac(info, runner, {"eth0", "end0", "enp2s0"}, "eth");
  add_mac(info, runner, wifi_ifaces, "wifi");
  if (auto name = command_output(runner, {"hostname"})) info["hostname"] = *name;
  if (auto release = env.read_system_file("/etc/os-release")) {
    for (const auto& line : lines_of(*release)) {
      // rfind with position 0 only tests whether the line starts with PRETTY_NAME=; the first such
      // line is used and the loop stops.
      if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
      // Every quote is stripped from both ends after trimming, so PRETTY_NAME="My OS 1" gives My
      // OS 1.
      std::string value = trim(line.substr(line.find('=') + 1));
      while (!value.empty() && value.front() == '"') value.erase(0, 1);
      while (!value.empty() && value.back() == '"') value.pop_back();
      info["os"] = value;
      break;
    }
  }
  if (auto arch = command_output(runner, {"uname", "-m"})) info["arch"] = *arch;
  return info;
}

std::string get_sys_time(CommandRunner& runner) {
  // The format string contains spaces and quotes, so it runs through a shell. Only status -1 gives
  // "Unknown"; any other failure returns the trimmed output, which may be empty.
  CommandResult r = runner.run(Command::shell("date '+%Y-%m-%d %H:%M:%S %Z'"), READ_TIMEOUT);
  if (r.status == -1) return "Unknown";
  return trim(r.out);
}

std::string get_sys_tz(CommandRunner& runner) {
  CommandResult r = runner.run(Command::shell("timedatectl status"), READ_TIMEOUT);
  if (r.status == -1) return "UTC";
  const std::string marker = "Time zone:";
  for (const auto& line : lines_of(r.out)) {
    size_t at = line.find(marker);
    if (at == std::string::npos) continue;
    std::string rest = trim(line.substr(at + marker.size()));
    // Only the text after the marker up to the first space is kept, so "Time zone:
    // Australia/Sydney (AEST, +1000)" gives "Australia/Sydney". A marker line with nothing after
    // it gives an empty string, not "UTC".
    return rest.substr(0, rest.find(' '));
  }
  return "UTC";
}

bool get_ntp_synced(CommandRunner& runner) {
  CommandResult r = runner.run(Command::shell("timedatectl status"), READ_TIMEOUT);
  if (r.status == -1) return false;
  for (const auto& line : lines_of(r.out)) {
    std::string l = to_lower(line);
    // The first line containing "synchronized:" decides, and "yes" may appear anywhere on it, so
    // "System clock synchronized: yes" gives true.
    if (l.find("synchronized:") != std::string::npos) return l.find("yes") != std::string::npos;
  }
  return false;
}

std::string get_ntp_server(const Env& env) {
  auto text = env.read_system_file("/etc/systemd/timesyncd.conf");
  if (!text) return DEFAULT_NTP_SERVER;
  for (const auto& line : lines_of(*text)) {
    std::string t = trim(line);
    // The test runs on trimmed text and is case-sensitive, so "#NTP=" and "FallbackNTP=" lines do
    // not count. The first "NTP=" line is returned even when its value is empty.
    if (t.rfind("NTP=", 0) == 0) return trim(t.substr(4));
  }
  return DEFAULT_NTP_SERVER;
}

const std::vector<std::string>& fixed_timezones() {
  static const std::vector<std::string> zones = {"UTC",
                                                 "Australia/Sydney",
                                                 "Australia/Melbourne",
                                                 "Australia/Brisbane",
                                                 "Australia/Adelaide",
                                                 "Australia/Perth",
                                                 "Australia/Darwin",
                                                 "America/New_York",
                                                 "America/Chicago",
                                                 "America/Denver",
                                                 "America/Los_Angeles",
                                                 "Europe/London",
                                                 "Europe/Paris",
                                                 "Europe/Berlin",
                                                 "Asia/Tokyo",
                                                 "Asia/Singapore",
                                                 "Asia/Dubai"};
  return zones;
}

std::vector<std::string> get_common_timezones(CommandRunner& runner) {
  CommandResult r = runner.run(Command::shell("timedatectl list-timezones"), READ_TIMEOUT);
  // Only a command that cannot be run falls back to the fixed list; any other failure or empty
  // output gives an empty vector.
  if (r.status == -1) return fixed_timezones();
  std::vector<std::string> zones;
  for (const auto& line : lines_of(r.out)) {
    std::string zone = trim(line);
    if (!zone.empty()) zones.push_back(zone);
  }
  return zones;
}

std::optional<std::string> get_eth_ip(CommandRunner& runner) {
  std::smatch m;
  for (const char* iface : {"eth0", "end0", "enp2s0", "enp3s0", "ens3"}) {
    CommandResult r =
        runner.run(Command::shell(std::string("ip -4 addr show ") + iface + " 2>/dev/null"), READ_TIMEOUT);
    if (std::regex_search(r.out, m, DOTTED)) return m[1].str();
  }
  // No usual wired name: take the first address of an interface whose name
  // does not begin with "w" (Wi-Fi), such as a USB adapter's enx... name.
  CommandResult all = runner.run(Command::shell("ip -4 addr show"), READ_TIMEOUT);
  // A run whose output lacks a usable address simply returns nullopt at the end; only status -1
  // returns here early.
  if (all.status == -1) return std::nullopt;
  // Matches interface header lines such as "2: enx0a1b: <...>" and captures the name.
  static const std::regex header("^\\d+: (\\w+):");
  std::vector<std::string> lines = lines_of(all.out);
  for (const auto& line : lines) {
    // Only IPv4 address lines count, and the loopback address is excluded.
    if (line.find("inet ") == std::string::npos || line.find("127.0.0.1") != std::string::npos) continue;
    // The index is that of the first line with identical text, and the owner is the last header
    // line above it.
    size_t first = std::find(lines.begin(), lines.end(), line) - lines.begin();
    std::optional<std::string> owner;
    for (size_t i = 0; i < first; ++i)
      if (std::regex_search(lines[i], m, header)) owner = m[1].str();
    // The first address line whose owner does not start with 'w' is returned. A line with no
    // header above it has no owner and is skipped.
    if (owner && (*owner)[0] != 'w' && std::regex_search(line, m, DOTTED)) return m[1].str();
  }
  return std::nullopt;
}

}  // namespace wexo
