/*
 * Builds the cycle's stage callbacks as lambdas that capture runner, env and store by reference
 * and forward each call to its measuring function. The cycle driver can then run the stages
 * without holding these objects itself.
 */
#include "stages.h"

#include "band_test.h"
#include "spectrum_scan.h"
#include "wifi_association.h"

namespace wexo {

CycleStages measuring_stages(CommandRunner& runner, Env& env, const DeviceStore& store, FsUsageReader fs_usage) {
  CycleStages stages;
  // fs_usage is captured by copy, unlike the referenced objects, so the caller's reader need not
  // outlive the stages.
  stages.collect_system_stats = [&runner, &env, fs_usage] { return collect_system_stats(runner, env, fs_usage); };
  stages.collect_spectrum = [&runner, &env](const std::string& iface, const std::set<std::string>& our_ssids) {
    return collect_spectrum(runner, env, iface, our_ssids);
  };
  stages.run_band = [&runner, &env, &store](const ConfigMap& config, const std::string& label, const std::string& ssid,
                                            const std::string& passphrase) {
    run_band(runner, env, store, config, label, ssid, passphrase);
  };
  stages.restore_networking = [&runner, &env] { restore_networking(runner, env); };
  return stages;
}

}  // namespace wexo
