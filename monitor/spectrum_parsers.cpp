/*
 * Turns the text of iw and iwlist scans into spectrum rows. Each parser walks the trimmed lines
 * once and keeps one row in progress. A header line (a BSS line with a hardware address for iw, a
 * Cell line with Address: for iwlist) hands the current row to finish_row and starts a fresh one
 * from new_row, and the lines after it fill that row's fields. finish_row keeps only rows with a
 * bssid, so anything read before the first header is dropped. The line helpers throw
 * invalid_argument on an unreadable signal or frequency figure, which ends the whole parse with no
 * rows returned.
 */
#include "spectrum_parsers.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "identity.h"
#include "iw_ssid.h"
#include "logging.h"
#include "text_scan.h"

namespace wexo {
namespace {

// Value of one hexadecimal digit in either case, or -1 for any other character; is_hex_pair only
// tests the sign.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Fresh row holding every field a stored row needs. The empty bssid makes finish_row drop it until
// a header fills it. Measurements start null, and width 20 and security Open are defaults that
// later lines overwrite. band is added here only for iwlist; the iw parser gets it from
// iw_frequency.
Record new_row(int64_t ts, bool with_band) {
  Record row = Record::object();
  row["ts"] = ts;
  row["bssid"] = "";
  row["ssid"] = "";
  row["channel"] = nullptr;
  row["frequency"] = nullptr;
  row["signal_dbm"] = nullptr;
  row["quality"] = nullptr;
  row["channel_width"] = 20;
  if (with_band) row["band"] = nullptr;
  row["security"] = "Open";
  row["our_ssid"] = 0;
  return row;
}

// Moves row into rows only when it has a bssid; the caller reassigns row before any further use.
// Called at each header and once more after the last line.
void finish_row(std::vector<Record>& rows, Record& row) {
  if (!row["bssid"].get<std::string>().empty()) rows.push_back(std::move(row));
}

// A failure here leaves the parser, so a scan with one bad figure yields no rows at all.
double number_or_throw(std::string_view run, const char* what) {
  auto value = parse_decimal(run);
  if (!value) throw std::invalid_argument(std::string("could not read ") + what + " '" + std::string(run) + "'");
  return *value;
}

bool is_hex_pair(std::string_view text, size_t pos) {
  // The bounds check comes first, so pos + 1 is never read past the end.
  return pos + 1 < text.size() && hex_value(text[pos]) >= 0 && hex_value(text[pos + 1]) >= 0;
}

// "BSS " followed by a hardware address, then the end of the line, "(" or a
// blank: the start of an access point. Other lines that begin with "BSS ",
// such as "BSS Load:", belong to the current access point.
bool is_iw_header(std::string_view line) {
  if (!starts_with(line, "BSS ")) return false;
  std::string_view mac = line.substr(4);
  // 17 characters: six hex pairs joined by five colons.
  if (mac.size() < 17) return false;
  // i steps through 0, 3, ..., 15, the start of each pair. Every pair but the last needs a colon
  // after it: at i = 15, i + 2 = 17 is not below 17.
  for (size_t i = 0; i < 17; i += 3) {
    if (!is_hex_pair(mac, i)) return false;
    if (i + 2 < 17 && mac[i + 2] != ':') return false;
  }
  // The address must end the line or be followed by a separator. "BSS 00:11:22:33:44:55(on wlan0)"
  // passes, while extra characters glued to the address fail.
  return mac.size() == 17 || mac[17] == '(' || mac[17] == ' ' || mac[17] == '\t';
}

// our_ssid is 1 only for an exact match; a later SSID line for the same access point overwrites
// both fields.
void set_own(Record& row, const std::string& ssid, const std::set<std::string>& our_ssids) {
  row["ssid"] = ssid;
  row["our_ssid"] = our_ssids.count(ssid) ? 1 : 0;
}

// Reads the text between the first colon and the next colon (or the line's end) as the frequency
// in MHz.
void iw_frequency(Record& row, const std::string& line) {
  size_t first = line.find(':');
  size_t second = line.find(':', first + 1);
  std::string_view field =
      std::string_view(line).substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  auto freq = parse_decimal(field);
  if (!freq) return;  // an unreadable frequency line is only ignored
  row["frequency"] = *freq;
  // nearbyint rounds halves to the even neighbour.
  if (*freq < 3000) {
    row["band"] = "2.4GHz";
    // 2.4 GHz channels are 5 MHz apart from a 2407 base: 2412 gives (2412 - 2407) / 5 = 1, and
    // 2437 gives 6.
    row["channel"] = static_cast<long long>(std::nearbyint((*freq - 2407) / 5));
  } else {
    // Every frequency of 3000 MHz or more is labelled 5GHz.
    row["band"] = "5GHz";
    // Counted from 5000 MHz: 5180 gives 36, and 5745 gives 149.
    row["channel"] = static_cast<long long>(std::nearbyint((*freq - 5000) / 5));
  }
}

// Takes the number after a lower-case "signal:"; a line without it, or with no figure after it,
// changes nothing.
void iw_signal(Record& row, const std::string& line) {
  size_t at = line.find("signal:");
  if (at == std::string::npos) return;
  std::string_view run = run_of(line, skip_space(line, at + 7), "-0123456789.");
  if (run.empty()) return;
  // Truncated toward zero, not rounded: "signal: -67.90 dBm" gives -67.
  long long dbm = static_cast<long long>(std::trunc(number_or_throw(run, "signal")));
  row["signal_dbm"] = dbm;
  // Linear from -100 dBm (0) to -50 dBm (100): -67 gives 2 * 33 = 66. Figures beyond either end
  // clamp to 0 or 100.
  row["quality"] = std::clamp(2 * (dbm + 100), 0LL, 100LL);
}

// A "channel width:" line. iw prints VHT widths as a code with the width in
// brackets ("channel width: 1 (80 MHz)"), so a figure written with "MHz" wins
// over the code; otherwise the first figure of the line counts.
void iw_channel_width(Record& row, const std::string& line) {
  std::optional<long long> width;
  for (size_t i = 0; i < line.size(); ++i) {
    // Only the first digit of each run is tried, so "80" is examined once, at its 8.
    if (!(line[i] >= '0' && line[i] <= '9') || (i > 0 && line[i - 1] >= '0' && line[i - 1] <= '9')) continue;
    std::string_view run = run_of(line, i, DIGITS);
    size_t after = skip_space(line, i + run.size());
    // Blanks may separate the figure from "MHz": "channel width: 1 (80 MHz)" skips 1 and gives 80.
    if (std::string_view(line).substr(after, 3) == "MHz") {
      width = parse_whole(run);
      break;
    }
  }
  // Without a "MHz" figure, the first digit run is used: "channel width: 40" gives 40. A line with
  // no digits leaves the row's width as it was.
  if (!width) {
    size_t first = line.find_first_of(DIGITS);
    if (first != std::string::npos) width = parse_whole(run_of(line, first, DIGITS));
  }
  if (width) row["channel_width"] = *width;
}

}  // namespace

std::vector<Record> _parse_iw_scan(const std::string& out, int64_t ts, const std::set<std::string>& our_ssids) {
  std::vector<Record> rows;
  // Started before any header, so lines before the first BSS line have a row to write into. That
  // row has no bssid and is dropped.
  Record row = new_row(ts, false);
  for (const std::string& raw : split_lines(out)) {
    std::string line = trim(raw);
    // Each line is handled only by the first branch that matches, so the order of these tests
    // decides, for example, that a "channel width:" line mentioning WEP goes nowhere.
    if (is_iw_header(line)) {
      finish_row(rows, row);
      row = new_row(ts, false);
      // The address alone: "BSS 00:11:22:33:44:55(on wlan0) -- associated".
      row["bssid"] = line.substr(4, 17);
    } else if (starts_with(line, "SSID:")) {
      // The value after "SSID:" is trimmed before decode_iw_ssid reads it.
      set_own(row, decode_iw_ssid(trim(line.substr(5))), our_ssids);
    } else if (starts_with(line, "freq:")) {
      iw_frequency(row, line);
    } else if (contains(to_lower(line), "signal:")) {
      iw_signal(row, line);
    } else if (contains(line, "RSN:") || contains(line, "WPA:")) {
      // A network with both elements ends with the label of whichever element line came last.
      row["security"] = contains(line, "RSN") ? "WPA2" : "WPA";
    } else if (starts_with(line, "capability:")) {
      // iw never names WEP: a WEP network shows the Privacy capability
      // without an RSN or WPA element, which overrides it when present.
      if (contains(line, "Privacy") && row["security"] == "Open") row["security"] = "WEP";
    } else if (contains(line, "WEP")) {
      // "Group cipher: WEP-104" inside an RSN or WPA element: not a WEP network.
    } else if (contains(to_lower(line), "channel width:")) {
      iw_channel_width(row, line);
    } else if (contains(line, "VHT channel width")) {
      // Reached only by lines that failed the lower-case "channel width:" test above. Only 80 and
      // 40 are recognised; any other figure keeps the current width.
      if (contains(line, "80"))
        row["channel_width"] = 80;
      else if (contains(line, "40"))
        row["channel_width"] = 40;
    }
  }
  // The last access point has no following header, so it is finished here.
  finish_row(rows, row);
  main_log().info("  Spectrum: found {} networks", rows.size());
  return rows;
}

std::vector<Record> _parse_iwlist(const std::string& out, int64_t ts, const std::set<std::string>& our_ssids) {
  std::vector<Record> rows;
  // Same single-pass shape as the iw parser, but every row carries band, null until a Frequency
  // line is read.
  Record row = new_row(ts, true);
  for (const std::string& raw : split_lines(out)) {
    std::string line = trim(raw);
    if (contains(line, "Cell ") && contains(line, "Address:")) {
      finish_row(rows, row);
      row = new_row(ts, true);
      // Everything after "Address:", trimmed: "Cell 01 - Address: 00:11:22:33:44:55" gives the
      // address.
      row["bssid"] = trim(line.substr(line.find("Address:") + 8));
    } else if (size_t at = line.find("ESSID:"); at != std::string::npos) {
      std::string name = trim(line.substr(at + 6));
      size_t first = name.find_first_not_of('"');
      // Strips all leading and trailing quotes: "\"Home\"" gives Home. An empty name, or one made
      // only of quotes, gives an empty string.
      name = first == std::string::npos ? "" : name.substr(first, name.find_last_not_of('"') - first + 1);
      set_own(row, name, our_ssids);
    } else if (size_t at = line.find("Frequency:"); at != std::string::npos) {
      std::string_view run = run_of(line, at + 10, "0123456789.");
      if (!run.empty()) {
        // iwlist prints GHz ("Frequency:2.437 GHz"), so the figure is scaled by 1000 to MHz. This
        // lets the 3000 threshold match the iw parser's.
        double freq = number_or_throw(run, "frequency") * 1000;
        row["frequency"] = freq;
        row["band"] = freq < 3000 ? "2.4GHz" : "5GHz";
      }
      // Tries each "Channel" on the line and uses the first one followed by colon, blank or tab
      // and then digits: "(Channel 6)" gives 6. That first match ends the search even when its
      // digits do not parse.
      for (size_t ch = line.find("Channel"); ch != std::string::npos; ch = line.find("Channel", ch + 1)) {
        size_t pos = ch + 7;
        std::string_view gap = run_of(line, pos, ": \t");
        std::string_view digits = run_of(line, pos + gap.size(), DIGITS);
        if (!gap.empty() && !digits.empty()) {
          if (auto channel = parse_whole(digits)) row["channel"] = *channel;
          break;
        }
      }
    } else if (size_t at = line.find("Signal level="); at != std::string::npos) {
      // "Signal level=-67 dBm" gives -67. An unreadable level throws, while an unreadable quality
      // is only skipped.
      std::string_view run = run_of(line, at + 13, "-0123456789");
      if (!run.empty()) {
        auto dbm = parse_whole(run);
        if (!dbm) throw std::invalid_argument("could not read signal level '" + std::string(run) + "'");
        row["signal_dbm"] = *dbm;
      }
      if (size_t q = line.find("Quality="); q != std::string::npos) {
        // Only the numerator is kept: "Quality=70/70" gives 70, not a percentage.
        std::string_view digits = run_of(line, q + 8, DIGITS);
        if (auto quality = parse_whole(digits)) row["quality"] = *quality;
      }
    } else if (contains(line, "Encryption key:on")) {
      // Any encryption counts as WPA until an 802.11i/WPA2 element line for the same cell follows;
      // "Encryption key:off" leaves Open.
      row["security"] = "WPA";
    } else if (contains(line, "IE: IEEE 802.11i/WPA2")) {
      row["security"] = "WPA2";
    }
  }
  // The last cell has no following header, so it is finished here.
  finish_row(rows, row);
  main_log().info("  Spectrum (iwlist): found {} networks", rows.size());
  return rows;
}

}  // namespace wexo
