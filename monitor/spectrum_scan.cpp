/*
 * Scans for nearby Wi-Fi networks with iw, falls back to iwlist, and hands the text to the
 * matching parser.
 */
#include "spectrum_scan.h"

#include "guards.h"
#include "identity.h"
#include "logging.h"
#include "spectrum_parsers.h"

namespace wexo {

std::vector<Record> collect_spectrum(CommandRunner& runner, Env& env, const std::string& iface,
                                     const std::set<std::string>& our_ssids) {
  // Read before anything runs, so every row of the scan carries the scan's start time.
  int64_t ts = env.now();
  if (!_is_safe_iface(iface)) {
    main_log().warn("Spectrum scan: unsafe interface name rejected: '{}'", iface);
    return {};
  }
  CommandResult iw = runner.run(Command{"iw", "dev", iface, "scan"}, 30);
  // Output that is only white space counts as iw failing, so iwlist is tried. iw's error text is
  // not logged.
  if (iw.status == 0 && !trim(iw.out).empty()) return _parse_iw_scan(iw.out, ts, our_ssids);

  CommandResult iwlist = runner.run(Command{"iwlist", iface, "scan"}, 30);
  if (iwlist.status != 0) {
    main_log().warn("Spectrum scan failed: {}", trim(iwlist.err));
    return {};
  }
  return _parse_iwlist(iwlist.out, ts, our_ssids);
}

}  // namespace wexo
