#pragma once

#include <optional>
#include <string>

#include "env.h"

namespace wexo {

// Rewrites of the system files the console changes. The values handed in
// are checked by their callers (a host name of letters, digits and '-'; an
// NTP server of word characters, '.' and '-'), so they can neither start a
// new line nor a new section.

// /etc/hosts for a new host name: every "127.0.1.1" followed on its line by
// blanks or tabs and a name gets "127.0.1.1", a tab and the new name (further
// names on the line stay). Without such a line, the text loses its trailing
// white space and gains "\n127.0.1.1\t<name>\n".
std::string rewrite_hosts(const std::string& text, const std::string& hostname);

// timesyncd.conf for a new NTP server: every line that begins with "NTP=" or
// "#NTP=" becomes "NTP=<server>". Without such a line, "NTP=<server>" is
// appended after the text stripped of trailing white space; when the text
// has no [Time] section the line is preceded by one, since systemd ignores
// assignments outside a section.
std::string rewrite_timesyncd(const std::string& text, const std::string& server);

// Replaces the system file `absolute` (such as "/etc/hosts", resolved under
// env.root()) by content: a file beside it is written and renamed over it,
// so a failure leaves the old file whole. The file keeps its permission
// bits (0644 for a new file). Returns the error text, or nullopt on success.
std::optional<std::string> write_system_file(const Env& env, const std::string& absolute, const std::string& content);

}  // namespace wexo
