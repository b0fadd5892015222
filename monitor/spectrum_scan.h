#pragma once

#include <set>
#include <string>
#include <vector>

#include "command_runner.h"
#include "env.h"
#include "sqlite_db.h"

namespace wexo {

// Lists the Wi-Fi networks iface can hear: `iw dev <iface> scan` first, then
// `iwlist <iface> scan` when iw fails or prints nothing (30 s each). Every row
// carries the same ts, taken once from env. An unsafe interface name runs
// nothing and gives no rows; so does a failing iwlist, with the warning
// "Spectrum scan failed: <error>". Throws when the scanner's output holds a
// figure that does not read as a number (see spectrum_parsers.h).
std::vector<Record> collect_spectrum(CommandRunner& runner, Env& env, const std::string& iface,
                                     const std::set<std::string>& our_ssids);

}  // namespace wexo
