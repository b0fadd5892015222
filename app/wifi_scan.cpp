/*
 * Finds the Wi-Fi interfaces and lists the networks seen by one of them, by running iw through a
 * CommandRunner and parsing its text output. scan_networks checks the interface name, runs the
 * scan and passes the output to parse_scan_ssids. That function keeps one decoded name per line,
 * through decode_iw_escapes. get_wifi_interfaces falls back from iw's list to the sysfs tree as
 * Env locates it, then to a fixed name.
 */
#include "wifi_scan.h"

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>

#include "guards.h"
#include "identity.h"

namespace wexo {

namespace {
// The value of one hexadecimal digit in either case, or -1 for any other character.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string decode_iw_escapes(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // The i + 3 bound makes sure all four characters of \xNN exist. A cut-off "\x4" at the end, or
    // "\xzz", is copied as it stands.
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' && hex_digit(text[i + 2]) >= 0 &&
        hex_digit(text[i + 3]) >= 0) {
      // Two digits make one byte: 'c' and '3' give 12*16+3 = 195.
      out += static_cast<char>(hex_digit(text[i + 2]) * 16 + hex_digit(text[i + 3]));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<std::string> parse_scan_ssids(const std::string& output) {
  // The std::set drops duplicates, such as a network seen by several access points, and gives the
  // names in ascending order.
  std::set<std::string> names;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("SSID:") == std::string::npos) continue;
    auto pos = line.rfind("SSID: ");
    std::string name = trim(pos == std::string::npos ? line : line.substr(pos + 6));
    name = decode_iw_escapes(name);
    if (!name.empty()) names.insert(name);
  }
  return {names.begin(), names.end()};
}

std::vector<std::string> scan_networks(CommandRunner& runner, const std::string& iface) {
  if (!_is_safe_iface(iface)) return {};
  CommandResult r = runner.run(Command{"sudo", "iw", "dev", iface, "scan"}, 15);
  // Only a timeout throws. The runner reports it as status -1 with err "TIMEOUT"; any other result
  // is parsed for whatever it printed.
  if (r.status == -1 && r.err == "TIMEOUT") throw std::runtime_error("network scan timed out");
  return parse_scan_ssids(r.out);
}

std::vector<std::string> get_wifi_interfaces(CommandRunner& runner, const Env& env) {
  std::vector<std::string> names;
  CommandResult r = runner.run(Command{"iw", "dev"}, 15);
  // Only indented "Interface <name>" lines match, and the name must be word characters.
  static const std::regex interface_line(R"(^\s+Interface (\w+))");
  std::istringstream in(r.out);
  std::string line;
  std::smatch m;
  while (std::getline(in, line))
    if (std::regex_search(line, m, interface_line)) names.push_back(m[1]);
  if (!names.empty()) return names;

  namespace fs = std::filesystem;
  std::error_code ec;
  // The error_code overloads end the loop quietly when the directory is missing or unreadable.
  for (fs::directory_iterator it(env.system_path("/sys/class/net"), ec), end; !ec && it != end; it.increment(ec))
    if (fs::exists(it->path() / "wireless")) names.push_back(it->path().filename().string());
  if (names.empty()) names.push_back("wlan0");
  return names;
}

}  // namespace wexo
