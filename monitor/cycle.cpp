/*
 * Drives one monitoring cycle. Cycle::run checks the provisioning gate, takes the cycle lock,
 * opens the store and reads the configuration once. It then calls each present stage of
 * CycleStages in a fixed order, catching and logging each stage's exception so the next stage
 * still runs. The same configuration map goes to every stage. update_check throttles the update
 * stage by ota_checked_ts, and bands walks BANDS, pausing after each tested band.
 */
#include "cycle.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "file_lock.h"
#include "identity.h"
#include "logging.h"
#include "paths.h"

namespace wexo {
namespace {

// The gate holds while ssid_24 is empty after trimming or is still one of the placeholder names
// MyNetwork or SSID.
bool gate_blocks(const ConfigMap& config) {
  std::string ssid = trim(config_value(config, "ssid_24"));
  return ssid.empty() || ssid == "MyNetwork" || ssid == "SSID";
}

// ota_checked_ts as a number; absent or empty counts as 0. Text that is not
// a decimal number is a failure of the update step, with a message that
// quotes it.
double checked_ts(const ConfigMap& config) {
  std::string text = trim(config_value(config, "ota_checked_ts"));
  if (text.empty()) return 0;
  // std::from_chars refuses a leading plus sign, so it is stripped here; a lone "+" leaves nothing
  // and is refused. For example, "1700000000.5" gives 1700000000.5, and "abc" throws.
  std::string digits = text[0] == '+' ? text.substr(1) : text;
  double value = 0;
  auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || err != std::errc() || end != digits.data() + digits.size() || std::isnan(value))
    throw std::invalid_argument("could not convert string to float: '" + text + "'");
  return value;
}

// Gives the text for the update log line: null as ABSENT_WORD, strings without quotes, booleans
// and floats through fmt_value, and any other value as its JSON dump.
std::string json_text(const nlohmann::json& value) {
  if (value.is_null()) return ABSENT_WORD;
  if (value.is_boolean()) return fmt_value(value.get<bool>());
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_float()) return fmt_value(value.get<double>());
  return value.dump();
}

}  // namespace

ConfigMap read_config_without_creating(const std::string& db_path) {
  // A missing file, or a file without a config table, yields the default map. This way an
  // unprovisioned device is judged on defaults without the store being created.
  if (!file_exists(db_path)) return ConfigMap(default_config().begin(), default_config().end());
  SQLite::Database db = open_store_readonly(db_path);
  SQLite::Statement has(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'config'");
  has.executeStep();
  if (has.getColumn(0).getInt() == 0) return ConfigMap(default_config().begin(), default_config().end());
  return DeviceStore(db_path).get_config();
}

Cycle::Cycle(Env& env, const DeviceStore& store, std::string install_dir, CycleStages stages)
    : env_(env), store_(store), install_dir_(std::move(install_dir)), stages_(std::move(stages)) {}

bool Cycle::provisioned() const { return file_exists(join_path(install_dir_, ".provisioned")); }

int Cycle::run() {
  auto& log = main_log();
  ConfigMap config;
  try {
    // The gate is consulted only before provisioning; once .provisioned exists, the configuration
    // is not read here. Any read failure ends the cycle with status 1.
    if (!provisioned() && gate_blocks(read_config_without_creating(store_.path()))) {
      log.info("Setup not complete — skipping monitor run");
      return 0;
    }
  } catch (const std::exception& e) {
    log.error("Cannot read the store {}: {}", store_.path(), e.what());
    return 1;
  }

  // Two cycles must never drive the Wi-Fi interface together: a cycle that
  // finds another one running (cron and run-now, or a slow cycle) gives up.
  FileLock cycle_lock(join_path(install_dir_, ".monitor.lock"), FileLock::Mode::Try);
  // Try mode returns at once instead of waiting. The lock lives until run returns and is taken
  // before init_db, so a skipped cycle never touches the store.
  if (!cycle_lock.held()) {
    log.warn("Another test cycle is still running — skipping this run");
    return 0;
  }

  try {
    store_.init_db();
    config = store_.get_config();
  } catch (const std::exception& e) {
    log.error("Cannot open the store {}: {}", store_.path(), e.what());
    return 1;
  }
  // Stamped after the configuration read; the collector and self-ingest stages get this value, not
  // the time at which they run.
  run_start_ts_ = env_.now();

  if (stages_.check_for_updates) {
    try {
      update_check(config);
    } catch (const std::exception& e) {
      log.warn("OTA check error: {}", e.what());
    }
  }

  if (stages_.collect_system_stats) {
    log.info("=== Collecting system stats ===");
    try {
      store_.insert_system_stat(stages_.collect_system_stats());
    } catch (const std::exception& e) {
      log_with_trace(log, std::string("System stats error: ") + e.what(), e, "system stats");
    }
  }

  if (stages_.collect_spectrum) {
    log.info("=== Spectrum scan ===");
    try {
      std::set<std::string> our_ssids;
      // Empty SSID values are left out of our_ssids, and an empty scan stores nothing.
      for (const char* key : {"ssid_24", "ssid_5"})
        if (!config_value(config, key).empty()) our_ssids.insert(config_value(config, key));
      std::vector<Record> rows = stages_.collect_spectrum(config_value(config, "iface"), our_ssids);
      if (!rows.empty()) store_.insert_spectrum_scan(rows);
    } catch (const std::exception& e) {
      log_with_trace(log, std::string("Spectrum scan error: ") + e.what(), e, "spectrum scan");
    }
  }

  if (stages_.run_band) bands(config);

  if (stages_.restore_networking) {
    try {
      stages_.restore_networking();
    } catch (const std::exception& e) {
      log.warn("Could not restore wpa_supplicant: {}", e.what());
    }
  }

  if (stages_.send_to_collector) {
    try {
      stages_.send_to_collector(config, run_start_ts_);
    } catch (const std::exception& e) {
      log.warn("Collector send failed: {}", e.what());
    }
  }

  // Self-ingest runs only when the .collector_mode marker file exists in the install directory.
  if (stages_.self_ingest && file_exists(join_path(install_dir_, ".collector_mode"))) {
    try {
      stages_.self_ingest(config, run_start_ts_);
    } catch (const std::exception& e) {
      log.warn("Self-ingest failed: {}", e.what());
    }
  }
  return 0;
}

void Cycle::update_check(const ConfigMap& config) {
  auto& log = main_log();
  // Allows at most one check per hour: with now at 10000 and ota_checked_ts at 7000, the gap of
  // 3000 seconds skips the check. An unreadable stamp throws, and run logs it as an OTA check
  // error.
  if (static_cast<double>(env_.now()) - checked_ts(config) <= 3600) return;
  nlohmann::json check = stages_.check_for_updates();
  nlohmann::json status = check.value("status", nlohmann::json());
  nlohmann::json remote = check.value("remote_version", nlohmann::json());
  nlohmann::json available = check.value("update_available", nlohmann::json());
  log.info("OTA check: {} — remote={} available={}", json_text(status), json_text(remote), json_text(available));
  // Installs only when update_available is a JSON true and ota_auto_update is exactly "true",
  // compared case-sensitively.
  if (available.is_boolean() && available.get<bool>() && config_value(config, "ota_auto_update") == "true" &&
      stages_.download_and_install) {
    log.info("Auto-update enabled — installing update");
    InstallResult result = stages_.download_and_install();
    log.info("Auto-update: {}", result.message);
  }
}

void Cycle::bands(const ConfigMap& config) {
  auto& log = main_log();
  // A band with no SSID is skipped without the pause. A tested band pauses BAND_PAUSE_SECONDS even
  // when its stage threw.
  for (const BandEntry& band : BANDS) {
    const std::string& ssid = config_value(config, band.ssid_key);
    if (ssid.empty()) {
      log.info("Skipping {}: no SSID configured.", band.label);
      continue;
    }
    log.info("=== Starting {} ({}) ===", band.label, ssid);
    try {
      stages_.run_band(config, band.label, ssid, config_value(config, band.pass_key));
    } catch (const std::exception& e) {
      log_with_trace(log, std::string("Unexpected error during ") + band.label + ": " + e.what(), e,
                     std::string("band test ") + band.label);
    }
    env_.sleep(BAND_PAUSE_SECONDS);
  }
  log.info("=== All bands complete ===");
}

}  // namespace wexo
