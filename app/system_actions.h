#pragma once

#include <optional>
#include <string>

#include "admin_context.h"

namespace wexo {

// Changes made from the system page. Each answers with flash messages and a
// redirect to /system; every value is checked before any command runs, and
// every command that carries a value runs as an argument vector.

// A host name for the system: 1 to 63 ASCII letters, digits and '-'.
bool is_valid_hostname(const std::string& name);

// /system/hostname: hostnamectl, then /etc/hostname and /etc/hosts.
ActionResult change_hostname(const AdminContext& ctx, const Form& form);

// A manual time in one of the forms "YYYY-MM-DDTHH:MM", "YYYY-MM-DD HH:MM:SS"
// or "YYYY-MM-DD HH:MM" (one or two digits for every field but the year),
// written as "YYYY-MM-DD HH:MM:SS"; nullopt when no form matches the whole
// text or the date does not exist.
std::optional<std::string> parse_manual_time(const std::string& text);

// /system/time: time zone, NTP server and manual time, each when given; the
// failures of all three are flashed as one message joined by " | ". Throws
// std::runtime_error when timedatectl cannot be started at all for a change
// (the request then fails with HTTP 500).
ActionResult change_time(const AdminContext& ctx, const Form& form);

// /system/time/resync: switches NTP on, restarts timesyncd and steps chrony.
ActionResult resync_time(const AdminContext& ctx);

// Time limit of the commands that change the system.
inline constexpr double CHANGE_TIMEOUT = 30;

}  // namespace wexo
