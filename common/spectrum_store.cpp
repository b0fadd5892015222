// Spectrum scans of the device store: the newest five scans are kept.
#include "device_store.h"

namespace wexo {
namespace {

// Only these fields of a scan row are stored. Other keys are dropped, so a row carrying extra data
// does not make insert_record throw.
const char* SPECTRUM_FIELDS[] = {"ts",        "bssid",         "ssid",     "channel",  "frequency", "signal_dbm",
                                 "quality",   "channel_width", "security", "our_ssid", "band"};

}  // namespace

void DeviceStore::insert_spectrum_scan(const std::vector<Record>& rows) const {
  if (rows.empty()) return;
  SQLite::Database db = get_conn();
  // Pruning and inserting commit together. If an insert throws, the uncommitted transaction is
  // rolled back and the old scans stay.
  SQLite::Transaction tx(db);
  std::vector<int64_t> newest;
  {
    SQLite::Statement stmt(db, "SELECT DISTINCT ts FROM spectrum_scan ORDER BY ts DESC LIMIT 5");
    while (stmt.executeStep()) newest.push_back(stmt.getColumn(0).getInt64());
  }
  // When five scans are already kept, everything up to the fifth newest is deleted, so four remain
  // and the new scan makes five. With timestamps 50, 40, 30, 20 and 10, the rows at 10 and below
  // go.
  if (newest.size() == 5) {
    SQLite::Statement del(db, "DELETE FROM spectrum_scan WHERE ts <= ?");
    del.bind(1, newest[4]);
    del.exec();
  }
  for (const Record& row : rows) {
    Record known = Record::object();
    for (const char* field : SPECTRUM_FIELDS)
      if (row.contains(field)) known[field] = row[field];
    insert_record(db, "spectrum_scan", known);
  }
  tx.commit();
}

std::vector<Record> DeviceStore::fetch_latest_spectrum() const {
  SQLite::Database db = get_conn();
  SQLite::Statement latest(db, "SELECT MAX(ts) AS ts FROM spectrum_scan");
  // An empty table gives a NULL MAX. A newest timestamp of 0 is also treated as no scan.
  if (!latest.executeStep() || latest.getColumn(0).isNull()) return {};
  int64_t ts = latest.getColumn(0).getInt64();
  if (ts == 0) return {};
  // Within the scan, rows are grouped by channel, with the strongest signal first.
  SQLite::Statement stmt(db, "SELECT * FROM spectrum_scan WHERE ts = ? ORDER BY channel ASC, signal_dbm DESC");
  stmt.bind(1, ts);
  return query_records(stmt);
}

std::vector<Record> DeviceStore::fetch_spectrum_history(int64_t hours) const {
  SQLite::Database db = get_conn();
  // Only rows of the device's own network (our_ssid = 1) form the history, oldest first.
  SQLite::Statement stmt(db,
                         "SELECT ts, ssid, channel, signal_dbm FROM spectrum_scan"
                         " WHERE ts >= ? AND our_ssid = 1 ORDER BY ts ASC");
  stmt.bind(1, now() - hours * 3600);
  return query_records(stmt);
}

}  // namespace wexo
