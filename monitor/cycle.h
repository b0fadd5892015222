#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "device_store.h"
#include "env.h"
#include "install_result.h"

namespace wexo {

// The work of each stage of a cycle. The driver owns the order, the log
// banners and the rule that one stage's failure never stops the next; the
// stages own the work. A stage without a function is not part of this build
// and is left out of the cycle.
struct CycleStages {
  // Update check: a map with status, remote_version, update_available.
  std::function<nlohmann::json()> check_for_updates;
  std::function<InstallResult()> download_and_install;
  // A system stat row.
  std::function<Record()> collect_system_stats;
  // The spectrum rows of one scan of iface; our_ssids marks the own networks.
  std::function<std::vector<Record>(const std::string& iface, const std::set<std::string>& our_ssids)> collect_spectrum;
  // Tests one band and stores its result row.
  std::function<void(const ConfigMap& config, const std::string& label, const std::string& ssid,
                     const std::string& passphrase)>
      run_band;
  std::function<void()> restore_networking;
  std::function<void(const ConfigMap& config, int64_t run_start_ts)> send_to_collector;
  std::function<void(const ConfigMap& config, int64_t run_start_ts)> self_ingest;
};

// One band of the cycle: its label and the keys of its SSID and passphrase.
struct BandEntry {
  const char* label;
  const char* ssid_key;
  const char* pass_key;
};
inline constexpr BandEntry BANDS[] = {{"2.4GHz", "ssid_24", "pass_24"}, {"5GHz", "ssid_5", "pass_5"}};

// Seconds of pause after each tested band.
inline constexpr double BAND_PAUSE_SECONDS = 5;

// One test cycle: the provisioning gate, the store, then every stage in order.
class Cycle {
 public:
  Cycle(Env& env, const DeviceStore& store, std::string install_dir, CycleStages stages);

  // Runs the cycle and returns the program's exit status: 0 after a complete
  // cycle, after the gate's skip and when another cycle is running; non-zero
  // when the store cannot be opened, initialised or read.
  int run();

  // The run's start stamp, taken right after the configuration read.
  int64_t run_start_ts() const { return run_start_ts_; }

 private:
  bool provisioned() const;
  void update_check(const ConfigMap& config);
  void bands(const ConfigMap& config);

  Env& env_;
  const DeviceStore& store_;
  std::string install_dir_;
  CycleStages stages_;
  int64_t run_start_ts_ = 0;
};

// The gate's reading of the configuration: the stored map when the store file
// has a config table, the defaults when the file or the table does not exist
// yet. Creates nothing. Throws when the file exists but cannot be read.
ConfigMap read_config_without_creating(const std::string& db_path);

}  // namespace wexo
