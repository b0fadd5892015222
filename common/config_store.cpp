// Schema, initialisation and the configuration table of the device store.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "device_store.h"
#include "settings.h"

namespace wexo {
namespace {

// Every statement uses IF NOT EXISTS, so init_db can run at every start. An existing results table
// from an older release keeps its old columns, and init_db adds the missing link columns from
// LINK_COLUMNS.
const char* SCHEMA[] = {
    "CREATE TABLE IF NOT EXISTS config (key TEXT PRIMARY KEY, value TEXT)",
    "CREATE TABLE IF NOT EXISTS results ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, ts INTEGER NOT NULL, band TEXT NOT NULL, ssid TEXT,"
    " gateway_ip TEXT, dns_server TEXT, ping_gw_ms REAL, ping_gw_loss REAL, ping_ext_ms REAL,"
    " ping_ext_loss REAL, dl_mbps REAL, ul_mbps REAL, ping_st_ms REAL, curl_ms REAL,"
    " curl_bytes INTEGER, curl_status INTEGER, dns_ms REAL, dns_ok INTEGER,"
    " signal_dbm INTEGER, link_quality INTEGER, tx_bitrate REAL, error TEXT)",
    "CREATE TABLE IF NOT EXISTS system_stats ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, ts INTEGER NOT NULL, cpu_pct REAL, mem_pct REAL,"
    " mem_used_mb REAL, mem_total_mb REAL, disk_pct REAL, disk_used_gb REAL, disk_total_gb REAL,"
    " cpu_temp REAL)",
    "CREATE TABLE IF NOT EXISTS spectrum_scan ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, ts INTEGER NOT NULL, ssid TEXT, bssid TEXT,"
    " channel INTEGER, frequency REAL, signal_dbm INTEGER, quality INTEGER,"
    " channel_width INTEGER, band TEXT, security TEXT, our_ssid INTEGER DEFAULT 0)",
};

// Columns added to results after its first release, in the order they are
// appended to an older table.
const std::pair<const char*, const char*> LINK_COLUMNS[] = {
    {"signal_dbm", "INTEGER"}, {"link_quality", "INTEGER"}, {"tx_bitrate", "REAL"}};

// Time-window indexes: every page and fetch selects by ts, and the tables grow
// for the life of the device.
const char* INDEXES[] = {
    "CREATE INDEX IF NOT EXISTS idx_results_ts ON results (ts)",
    "CREATE INDEX IF NOT EXISTS idx_system_stats_ts ON system_stats (ts)",
};

// Wall-clock seconds since the epoch. The constructor uses this whenever it is given an empty
// Clock.
int64_t system_now() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace

const std::vector<std::pair<std::string, std::string>>& default_config() {
  // A function-local static built on the first call, so auth_pass holds
  // settings().default_password as it was at that moment.
  static const std::vector<std::pair<std::string, std::string>> defaults = {
      {"ssid_24", "MyNetwork"},
      {"pass_24", ""},
      {"ssid_5", "MyNetwork_5G"},
      {"pass_5", ""},
      {"external_ip", "8.8.8.8"},
      {"dns_host", "example.com"},
      {"curl_url", "http://detectportal.firefox.com/success.txt"},
      {"iface", "wlan0"},
      {"interval_min", "5"},
      {"speedtest_enabled", "true"},
      {"ping_count", "5"},
      {"auth_user", "admin"},
      {"auth_pass", settings().default_password},
      {"collector_url", ""},
      {"collector_api_key", ""},
      {"update_server_url", ""},
      {"update_channel", "stable"},
      {"ota_auto_update", "false"},
  };
  return defaults;
}

// The fallback is used only when the key is absent; a stored empty string is returned as it is.
// For example, pass_24 defaults to "", so config_value(get_config(), "pass_24", "x") yields "".
std::string config_value(const ConfigMap& config, const std::string& key, const std::string& fallback) {
  auto it = config.find(key);
  return it == config.end() ? fallback : it->second;
}

std::string db_path_from_env() {
  const char* v = std::getenv("WMON_DB");
  // A WMON_DB that is set, even to an empty string, wins over the built-in path.
  return v ? std::string(v) : std::string("/opt/wexo/results.db");
}

DeviceStore::DeviceStore(std::string path, Clock now) : path_(std::move(path)), now_(std::move(now)) {
  // Replacing an empty Clock here means now_ is always callable afterwards.
  if (!now_) now_ = system_now;
}

// Each call opens a fresh connection through open_store; no connection is kept between calls.
SQLite::Database DeviceStore::get_conn() const { return open_store(path_); }

void DeviceStore::init_db() const {
  std::filesystem::path dir = std::filesystem::path(path_).parent_path();
  // The parent folder is created first, because opening the database file does not create missing
  // directories.
  if (!dir.empty()) std::filesystem::create_directories(dir);

  SQLite::Database db = get_conn();
  // Tables, added columns, indexes and seeds all commit together; if any step throws, the
  // uncommitted transaction is rolled back.
  SQLite::Transaction tx(db);
  for (const char* sql : SCHEMA) db.exec(sql);
  std::vector<std::string> have = table_columns(db, "results");
  for (const auto& [name, type] : LINK_COLUMNS) {
    // Only absent columns are altered, since ALTER TABLE ADD COLUMN fails on a column that already
    // exists.
    if (std::find(have.begin(), have.end(), name) == have.end())
      db.exec(std::string("ALTER TABLE results ADD COLUMN ") + name + " " + type);
  }
  for (const char* sql : INDEXES) db.exec(sql);
  // INSERT OR IGNORE keeps every value already stored and fills in only the keys that are missing.
  SQLite::Statement seed(db, "INSERT OR IGNORE INTO config (key, value) VALUES (?, ?)");
  for (const auto& [key, value] : default_config()) {
    seed.bind(1, key);
    seed.bind(2, value);
    seed.exec();
    // The reset lets the same prepared statement run again with the next pair bound.
    seed.reset();
  }
  tx.commit();
}

ConfigMap DeviceStore::get_config() const {
  // Defaults come first and stored rows then overwrite them. A key missing from the table
  // therefore still has its default, and keys found only in the table are included too.
  ConfigMap config(default_config().begin(), default_config().end());
  SQLite::Database db = get_conn();
  SQLite::Statement stmt(db, "SELECT key, value FROM config");
  while (stmt.executeStep()) config[stmt.getColumn(0).getString()] = stmt.getColumn(1).getString();
  return config;
}

void DeviceStore::set_config(const ConfigMap& updates) const {
  // An empty update returns before the database is opened; otherwise each key is replaced in one
  // transaction.
  if (updates.empty()) return;
  SQLite::Database db = get_conn();
  SQLite::Transaction tx(db);
  SQLite::Statement stmt(db, "INSERT OR REPLACE INTO config (key, value) VALUES (?, ?)");
  for (const auto& [key, value] : updates) {
    stmt.bind(1, key);
    stmt.bind(2, value);
    stmt.exec();
    stmt.reset();
  }
  tx.commit();
}

}  // namespace wexo
