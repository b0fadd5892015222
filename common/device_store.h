#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sqlite_db.h"

namespace wexo {

// The configuration map: key to text, defaults overlaid by the stored rows.
using ConfigMap = std::map<std::string, std::string>;

// The value of key in config; fallback when the map has no such key.
std::string config_value(const ConfigMap& config, const std::string& key, const std::string& fallback = "");

// The default configuration, in seeding order.
const std::vector<std::pair<std::string, std::string>>& default_config();

// The store file path: $WMON_DB when set, else /opt/wexo/results.db.
std::string db_path_from_env();

// The device store: configuration, measurements and spectrum scans in one
// SQLite file shared by monitor, app and updater. Every operation opens its
// own connection, runs as one transaction and closes it. Store failures (an
// unreadable file, a missing table, a lock held past 5 s, a full disk) are
// thrown to the caller.
class DeviceStore {
 public:
  using Clock = std::function<int64_t()>;

  // now: the current time in whole Unix seconds, for the time windows of the
  // fetches; the system clock when not given.
  explicit DeviceStore(std::string path, Clock now = {});

  const std::string& path() const { return path_; }

  // A new connection to the store file (created owner-only when missing).
  SQLite::Database get_conn() const;

  // Creates or updates the schema and seeds the defaults; creates the file's
  // directory when missing. Stored values are never overwritten.
  void init_db() const;

  // Configuration (needs the config table; does not create it).
  ConfigMap get_config() const;
  // Writes every pair in one transaction; an empty map writes nothing.
  void set_config(const ConfigMap& updates) const;

  // Measurements. Rows are records keyed by column name.
  void insert_result(const Record& row) const;
  void insert_system_stat(const Record& row) const;
  // Rows with ts >= now - hours*3600, of one band when band is not empty,
  // newest first, at most limit.
  std::vector<Record> fetch_results(const std::string& band = "", int64_t hours = 24, int64_t limit = 500) const;
  // The newest 1000 rows with ts >= now - hours*3600, oldest first.
  std::vector<Record> fetch_system_stats(int64_t hours = 24) const;
  // One record per band with rows in the window: band, total, averages,
  // gw_fails, dns_fails.
  std::vector<Record> fetch_summary(int64_t hours = 24) const;
  // Deletes every result row and every system stat row in one transaction;
  // spectrum rows and the configuration stay. On failure both tables are as
  // they were.
  void clear_results() const;

  // Spectrum. A scan is the set of rows sharing one ts; five are kept.
  void insert_spectrum_scan(const std::vector<Record>& rows) const;
  std::vector<Record> fetch_latest_spectrum() const;
  // ts, ssid, channel, signal_dbm of the own networks' rows in the window.
  std::vector<Record> fetch_spectrum_history(int64_t hours = 24) const;

  int64_t now() const { return now_(); }

 private:
  std::string path_;
  Clock now_;
};

}  // namespace wexo
