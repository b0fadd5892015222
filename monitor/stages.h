#pragma once

#include "command_runner.h"
#include "cycle.h"
#include "device_store.h"
#include "env.h"
#include "system_stats.h"

namespace wexo {

// The measuring stages of a cycle (system statistics, spectrum scan, band
// tests, restore) bound to one runner, env and store. The referenced objects
// must outlive the returned stages. fs_usage reads the root file system's
// usage (statvfs by default).
CycleStages measuring_stages(CommandRunner& runner, Env& env, const DeviceStore& store,
                             FsUsageReader fs_usage = statvfs_usage);

}  // namespace wexo
