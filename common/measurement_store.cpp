// Result rows and system stat rows of the device store.
#include "device_store.h"

namespace wexo {

// Each call opens its own connection through get_conn. The row's keys become columns, and
// insert_record throws for a key that is not a column of results.
void DeviceStore::insert_result(const Record& row) const {
  SQLite::Database db = get_conn();
  insert_record(db, "results", row);
}

void DeviceStore::insert_system_stat(const Record& row) const {
  SQLite::Database db = get_conn();
  insert_record(db, "system_stats", row);
}

std::vector<Record> DeviceStore::fetch_results(const std::string& band, int64_t hours, int64_t limit) const {
  SQLite::Database db = get_conn();
  // The start of the window, in seconds. For example, hours = 24 gives now() minus 86400, and rows
  // with ts at or after that qualify.
  int64_t since = now() - hours * 3600;
  // An empty band means all bands. Otherwise only rows of that band qualify. Either way the rows
  // come newest first, at most limit of them.
  if (band.empty()) {
    SQLite::Statement stmt(db, "SELECT * FROM results WHERE ts >= ? ORDER BY ts DESC LIMIT ?");
    stmt.bind(1, since);
    stmt.bind(2, limit);
    return query_records(stmt);
  }
  SQLite::Statement stmt(db, "SELECT * FROM results WHERE ts >= ? AND band = ? ORDER BY ts DESC LIMIT ?");
  stmt.bind(1, since);
  stmt.bind(2, band);
  stmt.bind(3, limit);
  return query_records(stmt);
}

std::vector<Record> DeviceStore::fetch_system_stats(int64_t hours) const {
  SQLite::Database db = get_conn();
  // The newest 1000 of the window, handed back oldest first, so a long
  // window's chart still reaches the present.
  SQLite::Statement stmt(db,
                         "SELECT * FROM (SELECT * FROM system_stats WHERE ts >= ? ORDER BY ts DESC LIMIT 1000)"
                         " ORDER BY ts ASC");
  stmt.bind(1, now() - hours * 3600);
  return query_records(stmt);
}

std::vector<Record> DeviceStore::fetch_summary(int64_t hours) const {
  SQLite::Database db = get_conn();
  // Gives one row per band in the window. AVG skips NULLs, so failed measurements do not pull the
  // averages down. gw_fails counts rows with no gateway ping. dns_fails counts rows with dns_ok =
  // 0; a NULL dns_ok counts toward neither.
  SQLite::Statement stmt(db,
                         "SELECT band, COUNT(*) AS total,"
                         " AVG(ping_gw_ms) AS avg_ping_gw, AVG(ping_ext_ms) AS avg_ping_ext,"
                         " AVG(dl_mbps) AS avg_dl, AVG(ul_mbps) AS avg_ul,"
                         " AVG(dns_ms) AS avg_dns, AVG(curl_ms) AS avg_curl,"
                         " SUM(CASE WHEN ping_gw_ms IS NULL THEN 1 ELSE 0 END) AS gw_fails,"
                         " SUM(CASE WHEN dns_ok = 0 THEN 1 ELSE 0 END) AS dns_fails"
                         " FROM results WHERE ts >= ? GROUP BY band");
  stmt.bind(1, now() - hours * 3600);
  return query_records(stmt);
}

}  // namespace wexo
