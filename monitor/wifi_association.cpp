/*
 * Joins the test interface to a band's network and later hands networking back. wpa_connect checks
 * the interface name. When _is_ubuntu holds it uses NetworkManager (_nmcli_connect, with temporary
 * wexo- profiles and activate_profile's passwd-file); otherwise it starts a private wpa_supplicant
 * (supplicant_connect, with the file from supplicant_file_text). Both paths poll once per
 * env.sleep(1) until a connected state or their poll limit. restore_networking is the closing step
 * of the cycle: it stops the private supplicant, removes its file and the profiles, and restarts
 * the system's networking pieces.
 */
#include "wifi_association.h"

#include <filesystem>

#include "guards.h"
#include "identity.h"
#include "logging.h"
#include "paths.h"
#include "private_files.h"
#include "text_scan.h"

namespace wexo {
namespace {

// Every loop below waits one second per step: 10 socket checks, 40 supplicant status polls with a
// nudge at the 15th, and 20 nmcli polls.
constexpr int SOCKET_CHECKS = 10;
constexpr int SUPPLICANT_POLLS = 40;
constexpr int NUDGE_POLL = 15;
constexpr int NMCLI_POLLS = 20;

// Both paths refuse a passphrase holding CR or LF, because the supplicant file and the passwd-file
// are read line by line.
bool has_line_break(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

// The value of the last "wpa_state=" line of wpa_cli status; empty without one.
std::string wpa_state(const std::string& status_out) {
  std::string state;
  for (const std::string& line : split_lines(status_out))
    if (starts_with(line, "wpa_state=")) state = trim(line.substr(line.find('=') + 1));
  return state;
}

void delete_profile(CommandRunner& runner, const std::string& profile) {
  // The result is ignored, so deleting a profile that does not exist is harmless cleanup.
  runner.run(Command{"sudo", "nmcli", "connection", "delete", profile});
}

// nmcli's terse output escapes ':' and '\' with a backslash.
std::string nmcli_unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // Drops each backslash and keeps the next character as it is: "a\:b" becomes "a:b". A lone
    // trailing backslash is kept.
    if (field[i] == '\\' && i + 1 < field.size()) ++i;
    out += field[i];
  }
  return out;
}

// Runs `nmcli connection up` for profile; with a passphrase, hands it over in
// an owner-only passwd-file that is removed as soon as nmcli returns.
CommandResult activate_profile(CommandRunner& runner, Env& env, const std::string& iface, const std::string& profile,
                               const std::string& password) {
  std::vector<std::string> args = {"sudo", "nmcli", "connection", "up", profile, "ifname", iface};
  // An open network needs no secret file.
  if (password.empty()) return runner.run(Command(std::move(args)));

  // Written at the redirected path, while nmcli is given the absolute NM_PASSWD_FILE, as the
  // header's path rule sets out.
  const std::string file = env.system_path(NM_PASSWD_FILE);
  std::string problem = ensure_private_dir(env.system_path(WEXO_RUN_DIR));
  if (problem.empty()) problem = write_private_file(file, "802-11-wireless-security.psk:" + password + "\n");
  // A directory or file failure comes back as a failed run, with the problem text as err, which
  // the caller logs as "nmcli up failed".
  if (!problem.empty()) return CommandResult{-1, "", problem};
  args.insert(args.end(), {"passwd-file", NM_PASSWD_FILE});
  CommandResult result = runner.run(Command(std::move(args)));
  std::error_code ec;
  // Removed whatever the run's outcome; the error_code overload keeps a missing file from
  // throwing.
  std::filesystem::remove(file, ec);
  return result;
}

bool supplicant_connect(CommandRunner& runner, Env& env, const std::string& iface, const std::string& ssid,
                        const std::string& password) {
  auto& log = main_log();
  if (has_line_break(password)) {
    log.warn("  Passphrase for {} contains a line break and cannot be written to the supplicant file", ssid);
    return false;
  }
  std::string problem = ensure_private_dir(env.system_path(WEXO_RUN_DIR));
  if (problem.empty()) problem = write_private_file(env.system_path(WPA_CONF), supplicant_file_text(ssid, password));
  if (!problem.empty()) {
    log.warn("  Could not write the supplicant file: {}", problem);
    return false;
  }

  // Stops an earlier test supplicant through its PID file, and the system service, before a new
  // one is started. "|| true" and the ignored results let a missing process pass.
  runner.run(Command::shell(std::string("pkill -F ") + WPA_PID + " 2>/dev/null || true"));
  runner.run(Command::shell("sudo systemctl stop wpa_supplicant 2>/dev/null || true"));
  env.sleep(2);
  runner.run(Command::shell("rfkill unblock wifi 2>/dev/null || true"));
  runner.run(Command{"ip", "link", "set", iface, "up"});
  // -B runs it in the background, and -P writes the PID file that later pkill -F calls read. The
  // command names the absolute WPA_CONF, while the file was written under system_path.
  runner.run(Command{"sudo", "wpa_supplicant", "-B", "-i", iface, "-c", WPA_CONF, "-D", "nl80211", "-P", WPA_PID});

  const std::string socket = join_path(WPA_SOCK, iface);
  bool socket_found = false;
  // wpa_cli cannot talk to the supplicant before its control socket exists; this waits up to 10 s
  // for it.
  for (int check = 0; check < SOCKET_CHECKS; ++check) {
    if (file_exists(env.system_path(socket))) {
      socket_found = true;
      break;
    }
    env.sleep(1);
  }
  if (!socket_found) {
    log.warn("  wpa_supplicant socket not found at {}", socket);
    return false;
  }

  bool nudged = false;
  for (int poll = 1; poll <= SUPPLICANT_POLLS; ++poll) {
    env.sleep(1);
    CommandResult status = runner.run(Command{WPA_CLI, "-p", WPA_SOCK, "-i", iface, "status"});
    std::string state = wpa_state(status.out);
    // COMPLETED is the only state that counts as associated.
    if (state == "COMPLETED") {
      log.info("  Associated to {}", ssid);
      return true;
    }
    // Sends one reconnect at 15 s when the state looks idle or status gave none; states such as
    // ASSOCIATING are left to run.
    if (poll == NUDGE_POLL && !nudged &&
        (state == "SCANNING" || state == "DISCONNECTED" || state == "INACTIVE" || state.empty())) {
      log.info("  Stalled at '{}' after 15s — nudging reconnect", state);
      runner.run(Command{WPA_CLI, "-p", WPA_SOCK, "-i", iface, "reconnect"});
      nudged = true;
    }
  }
  // After 40 polls without COMPLETED the supplicant is left running; restore_networking stops it
  // through the PID file.
  return false;
}

}  // namespace

std::string hex_bytes(const std::string& text) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    // High nibble first, then low: "Ab" becomes "4162".
    out += digits[c >> 4];
    out += digits[c & 0xF];
  }
  return out;
}

std::string supplicant_file_text(const std::string& ssid, const std::string& password) {
  std::string text =
      "ctrl_interface=DIR=/run/wpa_supplicant GROUP=netdev\n"
      "update_config=1\n"
      "country=AU\n"
      "\n"
      "network={\n";
  // In the supplicant format a hexadecimal ssid= is unquoted, so every byte of the SSID, quotes
  // included, reaches the file unchanged.
  text += "  ssid=" + hex_bytes(ssid) + "\n";
  // An empty password gives key_mgmt=NONE, an open network.
  text += password.empty() ? "  key_mgmt=NONE\n" : "  psk=\"" + password + "\"\n";
  text += "}\n";
  return text;
}

bool wpa_connect(CommandRunner& runner, Env& env, const std::string& iface, const std::string& ssid,
                 const std::string& password) {
  auto& log = main_log();
  log.info("Connecting {} to SSID: {}", iface, ssid);
  // The name check comes before either path, so a rejected name runs no command at all.
  if (!_is_safe_iface(iface)) {
    log.warn("wpa_connect: unsafe interface name rejected: '{}'", iface);
    return false;
  }
  if (_is_ubuntu(env)) return _nmcli_connect(runner, env, iface, ssid, password);
  return supplicant_connect(runner, env, iface, ssid, password);
}

bool _nmcli_connect(CommandRunner& runner, Env& env, const std::string& iface, const std::string& ssid,
                    const std::string& password) {
  auto& log = main_log();
  if (has_line_break(password)) {
    // The passwd-file holds one secret per line.
    log.warn("  Passphrase for {} contains a line break and cannot be handed to nmcli", ssid);
    return false;
  }
  const std::string profile = PROFILE_PREFIX + ssid;
  // A leftover profile of the same name is deleted first, so the add below leaves only one profile
  // with that name.
  delete_profile(runner, profile);

  std::vector<std::string> add = {"sudo",   "nmcli", "connection", "add",   "type", "wifi",
                                  "ifname", iface,   "con-name",   profile, "ssid", ssid};
  // Key management is declared here, but the secret is supplied only at activation.
  if (!password.empty()) add.insert(add.end(), {"wifi-sec.key-mgmt", "wpa-psk"});
  CommandResult added = runner.run(Command(std::move(add)));
  if (added.status != 0) {
    log.warn("  nmcli add failed: {}", trim(added.err));
    return false;
  }

  CommandResult up = activate_profile(runner, env, iface, profile, password);
  if (up.status != 0) {
    log.warn("  nmcli up failed: {}", trim(up.err));
    // A failed activation also deletes the new profile, so a network that will not come up leaves
    // no profile behind.
    delete_profile(runner, profile);
    return false;
  }

  for (int poll = 1; poll <= NMCLI_POLLS; ++poll) {
    env.sleep(1);
    CommandResult state = runner.run(Command{"nmcli", "-t", "-f", "GENERAL.STATE", "device", "show", iface});
    // Only the text "100 (connected)" in the GENERAL.STATE output counts; each other poll is
    // logged at debug level.
    if (contains(state.out, "100 (connected)")) {
      log.info("  Associated to {}", ssid);
      return true;
    }
    log.debug("  [{}s] {}", poll, trim(state.out));
  }
  log.warn("  Failed to associate to {} via nmcli", ssid);
  // After 20 polls without a connection the profile is deleted as well.
  delete_profile(runner, profile);
  return false;
}

void restore_networking(CommandRunner& runner, Env& env) {
  auto& log = main_log();
  try {
    // Stops the test supplicant first, so its file can be removed while nothing is reading it.
    runner.run(Command::shell(std::string("pkill -F ") + WPA_PID + " 2>/dev/null || true"));
    env.sleep(1);
    // The supplicant file holds the passphrase; with the test supplicant
    // stopped nothing needs it any more.
    std::error_code ec;
    std::filesystem::remove(env.system_path(WPA_CONF), ec);
    if (_is_ubuntu(env)) {
      CommandResult list = runner.run(Command{"nmcli", "-t", "-f", "NAME", "connection", "show"});
      for (const std::string& line : split_lines(list.out)) {
        std::string name = nmcli_unescape(line);
        // Names are unescaped before the prefix test, and the unescaped name is passed to delete,
        // so a profile whose SSID holds ':' is still found and removed.
        if (starts_with(name, PROFILE_PREFIX)) delete_profile(runner, name);
      }
    } else {
      runner.run(Command::shell("sudo systemctl start wpa_supplicant"));
    }
    // Runs on both paths. The shell forms ignore errors, so a missing wlan0 or eth0 does not stop
    // the restore.
    runner.run(Command::shell("ip addr flush dev wlan0 2>/dev/null || true"));
    runner.run(Command::shell("dhcpcd -n eth0 2>/dev/null || true"));
    log.info("System wpa_supplicant restored");
  } catch (const std::exception& e) {
    log.warn("Could not restore wpa_supplicant: {}", e.what());
  }
}

}  // namespace wexo
