/*
 * Builds a device identity from system files read through Env. raw_identity gathers the CPU serial
 * and the machine ID, and falls back to network hardware addresses only when neither was found.
 * get_device_id hashes that text, so the same readable files give the same 32-character ID on each
 * run. trim strips surrounding whitespace from each source, since these files end in a newline.
 */
#include "identity.h"

#include <sstream>
#include <vector>

#include "crypto.h"

namespace wexo {

std::string trim(const std::string& text) {
  const char* space = " \t\r\n\v\f";
  size_t start = text.find_first_not_of(space);
  if (start == std::string::npos) return "";
  size_t end = text.find_last_not_of(space);
  return text.substr(start, end - start + 1);
}

std::string raw_identity(const Env& env) {
  std::vector<std::string> sources;
  if (auto cpuinfo = env.read_system_file("/proc/cpuinfo")) {
    std::istringstream lines(*cpuinfo);
    std::string line;
    while (std::getline(lines, line)) {
      // Only a line starting with "Serial" counts. The first such line ends the loop, whether or
      // not it held a colon.
      if (line.rfind("Serial", 0) != 0) continue;
      size_t first = line.find(':');
      if (first != std::string::npos) {
        size_t second = line.find(':', first + 1);
        // Takes the text between the first colon and any second one, so "Serial\t\t: 1000abcd"
        // gives "1000abcd" after trim.
        std::string serial = line.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
        sources.push_back(trim(serial));
      }
      break;
    }
  }
  auto machine_id = env.read_system_file("/etc/machine-id");
  if (!machine_id) machine_id = env.read_system_file("/var/lib/dbus/machine-id");
  if (machine_id) sources.push_back(trim(*machine_id));

  // A source that trims to an empty string still counts as found here, so an empty machine-id file
  // keeps the MAC addresses from being read.
  if (sources.empty()) {
    for (const char* iface : {"/sys/class/net/eth0/address", "/sys/class/net/wlan0/address"})
      if (auto mac = env.read_system_file(iface)) sources.push_back(trim(*mac));
  }
  std::string joined;
  for (size_t i = 0; i < sources.size(); ++i) joined += (i ? "|" : "") + sources[i];
  return joined;
}

std::string get_device_id(const Env& env) {
  std::string raw = raw_identity(env);
  if (raw.empty()) raw = "wexo-unknown";
  return sha256_hex(raw).substr(0, 32);
}

std::string get_device_name(const Env& env) {
  auto name = env.hostname();
  return name ? *name : "Wexo-Pi";
}

}  // namespace wexo
