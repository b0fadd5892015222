#pragma once

#include <string>

#include "command_runner.h"
#include "env.h"

namespace wexo {

// Joining the test interface to a band's network, and handing the network
// back to the system at the end of the cycle. Files are written under
// env.system_path(...) of the absolute paths below, so tests redirect them
// into a fixture tree; commands always name the absolute paths.

// Control tool of the test supplicant, always called by this path.
inline constexpr const char* WPA_CLI = "/sbin/wpa_cli";
// Control socket directory; an interface's socket is WPA_SOCK/<iface>.
inline constexpr const char* WPA_SOCK = "/run/wpa_supplicant";
// Root-only directory (0700) of the files that hold a passphrase or a process
// number root acts on: no other local user can read the key, plant a PID for
// root's pkill or a symbolic link where the key is written.
inline constexpr const char* WEXO_RUN_DIR = "/run/wexo";
inline constexpr const char* WPA_CONF = "/run/wexo/wexo-wpa.conf";
inline constexpr const char* WPA_PID = "/run/wexo/wexo-wpa.pid";
// The passphrase of one NetworkManager activation, removed right after it.
inline constexpr const char* NM_PASSWD_FILE = "/run/wexo/nmcli-passwd";
// NetworkManager profiles of the cycle are named this prefix plus the SSID.
inline constexpr const char* PROFILE_PREFIX = "wexo-";

// Joins iface to ssid with passphrase password (empty: open network), through
// NetworkManager on Debian-family systems and a private wpa_supplicant
// elsewhere. True when associated. Never throws: every failure is false with
// a warning in the log. An unsafe interface name runs nothing.
bool wpa_connect(CommandRunner& runner, Env& env, const std::string& iface, const std::string& ssid,
                 const std::string& password);

// The NetworkManager path of wpa_connect. The passphrase never appears on a
// command line: it reaches nmcli through an owner-only passwd-file that is
// removed as soon as the activation command returns.
bool _nmcli_connect(CommandRunner& runner, Env& env, const std::string& iface, const std::string& ssid,
                    const std::string& password);

// Undoes what the associations of the cycle left: stops the test supplicant
// and removes its file, deletes the "wexo-" profiles (Debian family) or starts
// the system supplicant again, flushes wlan0 and rebinds eth0. Logs
// "System wpa_supplicant restored"; any unexpected failure is logged as
// "Could not restore wpa_supplicant: <text>" and not thrown.
void restore_networking(CommandRunner& runner, Env& env);

// The supplicant file for one network: the SSID in hexadecimal, psk="..." or
// key_mgmt=NONE for an open network. The passphrase must not hold a line
// break.
std::string supplicant_file_text(const std::string& ssid, const std::string& password);

// Each byte of text as two lower-case hexadecimal digits.
std::string hex_bytes(const std::string& text);

}  // namespace wexo
