/*
 * Carries out the system page's hostname, time and NTP actions, each returning flash messages and
 * a redirect to /system, with every action refused in demo mode. Commands run through ctx.runner,
 * where status -1 means the command could not be started; run_timedatectl turns that into an
 * exception, while other callers turn it into a flash. System files go through write_system_file,
 * which returns an error text or nothing.
 */
#include "system_actions.h"

#include <cstdio>
#include <regex>
#include <stdexcept>

#include "etc_files.h"
#include "guards.h"
#include "identity.h"
#include "system_info.h"

namespace wexo {
namespace {

// Runs a timedatectl change; one that cannot be started at all is a failure
// of the whole request.
CommandResult run_timedatectl(const AdminContext& ctx, const Command& cmd) {
  CommandResult r = ctx.runner.run(cmd, CHANGE_TIMEOUT);
  if (r.status == -1) throw std::runtime_error("cannot run " + cmd.text() + ": " + r.err);
  return r;
}

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Months are 1 to 12; February has 29 days in a year divisible by 4 but not by 100, or divisible
  // by 400, so a year divisible by 100 but not by 400 gets 28.
  return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

// The zone part of a time change; "" when it succeeded or was not asked for.
std::string apply_zone(const AdminContext& ctx, const std::string& zone, bool valid) {
  // An invalid zone runs no command and only gives its message.
  if (!valid) return "Invalid timezone: '" + zone + "'";
  CommandResult r = run_timedatectl(ctx, {"timedatectl", "set-timezone", zone});
  if (!r.ok()) return "Failed to set timezone: " + trim(r.err);
  return "";
}

std::string apply_ntp_server(const AdminContext& ctx, const std::string& server) {
  const char* conf = "/etc/systemd/timesyncd.conf";
  // A missing file starts as a bare [Time] section for the rewrite to fill.
  std::string text = ctx.env.read_system_file(conf).value_or("[Time]\n");
  if (auto error = write_system_file(ctx.env, conf, rewrite_timesyncd(text, server)))
    return "Failed to set NTP server: " + *error;
  CommandResult r = ctx.runner.run({"systemctl", "restart", "systemd-timesyncd"}, CHANGE_TIMEOUT);
  if (r.status == -1) return "Failed to set NTP server: " + r.err;
  return "";
}

std::string apply_manual_time(const AdminContext& ctx, const std::string& time) {
  // NTP is switched off first because timedatectl refuses set-time while synchronisation is
  // active.
  run_timedatectl(ctx, {"timedatectl", "set-ntp", "false"});
  CommandResult r = run_timedatectl(ctx, {"timedatectl", "set-time", time});
  // Synchronisation stays off after a failed set, so the owner's next try is
  // not undone by NTP.
  if (!r.ok()) return "Failed to set time: " + trim(r.err);
  run_timedatectl(ctx, {"timedatectl", "set-ntp", "true"});
  return "";
}

}  // namespace

bool is_valid_hostname(const std::string& name) {
  // regex_match must cover the whole name: "my-box" passes, while "my.box", "" and 64 characters
  // fail.
  static const std::regex allowed("[A-Za-z0-9-]{1,63}");
  return std::regex_match(name, allowed);
}

ActionResult change_hostname(const AdminContext& ctx, const Form& form) {
  ActionResult result{{}, "/system"};
  if (ctx.demo_mode) {
    result.flashes.push_back({"error", DEMO_DISABLED});
    return result;
  }
  std::string name = trim(form_field(form, "hostname"));
  if (!is_valid_hostname(name)) {
    result.flashes.push_back({"error", "Invalid hostname. Use letters, numbers and hyphens only."});
    return result;
  }
  CommandResult r = ctx.runner.run({"hostnamectl", "set-hostname", name}, CHANGE_TIMEOUT);
  // A command that could not start and one that failed get different messages; neither touches the
  // files.
  if (r.status == -1) {
    result.flashes.push_back({"error", "Error: " + r.err});
    return result;
  }
  if (!r.ok()) {
    result.flashes.push_back({"error", "Failed to set hostname: " + trim(r.err)});
    return result;
  }
  // The hostname is already changed, so a failed write is only a warning and the success flash
  // still follows.
  if (auto error = write_system_file(ctx.env, "/etc/hostname", name + "\n"))
    result.flashes.push_back({"error", "Warning: could not write /etc/hostname: " + *error});
  // The hosts entry keeps local look-ups of the new name working; the change
  // itself has already succeeded, so a failure here is not reported.
  if (auto hosts = ctx.env.read_system_file("/etc/hosts"))
    write_system_file(ctx.env, "/etc/hosts", rewrite_hosts(*hosts, name));
  result.flashes.push_back({"success", "Hostname changed to \"" + name + "\". Reboot for full effect."});
  return result;
}

std::optional<std::string> parse_manual_time(const std::string& text) {
  // The forms are the browser's date-time field (letter T, no seconds), a space with seconds and a
  // space without. The empty last group gives the two shorter forms a group 6 of length 0, read as
  // second 0.
  static const std::regex forms[] = {
      std::regex("(\\d{4})-(\\d{1,2})-(\\d{1,2})T(\\d{1,2}):(\\d{1,2})()"),
      std::regex("(\\d{4})-(\\d{1,2})-(\\d{1,2}) (\\d{1,2}):(\\d{1,2}):(\\d{1,2})"),
      std::regex("(\\d{4})-(\\d{1,2})-(\\d{1,2}) (\\d{1,2}):(\\d{1,2})()"),
  };
  for (const auto& form : forms) {
    std::smatch m;
    if (!std::regex_match(text, m, form)) continue;
    int year = std::stoi(m[1]), month = std::stoi(m[2]), day = std::stoi(m[3]);
    int hour = std::stoi(m[4]), minute = std::stoi(m[5]);
    int second = m[6].length() ? std::stoi(m[6]) : 0;
    // Values are checked against the real calendar, so February 29 passes only in leap years.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
        minute > 59 || second > 59)
      return std::nullopt;
    char buf[64];
    // Output is zero-padded: a time typed as T9:5 becomes 09:05:00.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
    return std::string(buf);
  }
  return std::nullopt;
}

ActionResult change_time(const AdminContext& ctx, const Form& form) {
  ActionResult result{{}, "/system"};
  if (ctx.demo_mode) {
    result.flashes.push_back({"error", DEMO_DISABLED});
    return result;
  }
  std::string zone = trim(form_field(form, "timezone"));
  std::string server = trim(form_field(form, "ntp_server"));
  std::string manual = trim(form_field(form, "manual_time"));

  // Every value is checked before the first change is made.
  bool zone_valid = false;
  if (!zone.empty()) {
    // The zone must be exactly one of the names get_common_timezones returns.
    for (const auto& known : get_common_timezones(ctx.runner))
      if (known == zone) zone_valid = true;
  }
  bool server_valid = server.empty() || _is_safe_ntp_server(server);
  std::optional<std::string> time = manual.empty() ? std::nullopt : parse_manual_time(manual);

  std::vector<std::string> errors;
  auto note = [&](const std::string& error) {
    if (!error.empty()) errors.push_back(error);
  };
  // An invalid value does not stop the other valid values from being applied; each failure adds
  // its own message.
  if (!zone.empty()) note(apply_zone(ctx, zone, zone_valid));
  if (!server.empty()) note(server_valid ? apply_ntp_server(ctx, server) : "Invalid NTP server address.");
  if (!manual.empty()) note(time ? apply_manual_time(ctx, *time) : "Invalid time format. Use YYYY-MM-DD HH:MM:SS.");
  // NTP is switched back on only when a server was changed, no manual time was given and nothing
  // has failed.
  if (manual.empty() && !server.empty() && errors.empty()) run_timedatectl(ctx, {"timedatectl", "set-ntp", "true"});

  if (errors.empty()) {
    result.flashes.push_back({"success", "Time settings applied successfully."});
  } else {
    // Messages are joined with " | " into one error flash.
    std::string joined;
    for (const auto& e : errors) {
      if (!joined.empty()) joined += " | ";
      joined += e;
    }
    result.flashes.push_back({"error", joined});
  }
  return result;
}

ActionResult resync_time(const AdminContext& ctx) {
  ActionResult result{{}, "/system"};
  if (ctx.demo_mode) {
    result.flashes.push_back({"error", DEMO_DISABLED});
    return result;
  }
  for (const char* line :
       {"timedatectl set-ntp true", "systemctl restart systemd-timesyncd", "chronyc makestep 2>/dev/null || true"}) {
    // "|| true" lets a missing chronyc succeed; the loop stops only at a command that could not be
    // started, and other exit statuses pass.
    CommandResult r = ctx.runner.run(Command::shell(line), CHANGE_TIMEOUT);
    if (r.status == -1) {
      result.flashes.push_back({"error", "Resync failed: " + r.err});
      return result;
    }
  }
  result.flashes.push_back({"success", "NTP resync triggered — time will update within a few seconds."});
  return result;
}

}  // namespace wexo
