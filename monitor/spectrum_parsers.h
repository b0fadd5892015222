#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "iw_ssid.h"
#include "sqlite_db.h"

namespace wexo {

// Parsers of the two Wi-Fi scanners' text output into spectrum rows, in the
// order the scanner printed the access points. Each row carries ts, bssid,
// ssid, channel, frequency, signal_dbm, quality, channel_width, security and
// our_ssid (1 when ssid is one of our_ssids); the iw parser adds band only
// when a frequency line sets it. Rows without a bssid are dropped. Each logs
// the number of rows it found.
//
// Both throw std::invalid_argument when a signal (iw), frequency or signal
// level (iwlist) figure does not read as a number, so that a scan the parser
// cannot trust is not stored at all.

// Output of `iw dev <iface> scan`.
std::vector<Record> _parse_iw_scan(const std::string& out, int64_t ts, const std::set<std::string>& our_ssids);

// Output of `iwlist <iface> scan`.
std::vector<Record> _parse_iwlist(const std::string& out, int64_t ts, const std::set<std::string>& our_ssids);


}  // namespace wexo
