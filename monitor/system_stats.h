#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "command_runner.h"
#include "env.h"
#include "sqlite_db.h"

namespace wexo {

// Size and used bytes of a file system.
struct FsUsage {
  uint64_t size_bytes = 0;  // total blocks x fragment size
  uint64_t used_bytes = 0;  // (total - free, reserved blocks included) x fragment size
};

// Reads the usage of the file system holding path; nullopt when it cannot.
using FsUsageReader = std::function<std::optional<FsUsage>(const std::string& path)>;

// statvfs(2) of path.
std::optional<FsUsage> statvfs_usage(const std::string& path);

// One sample of the board's health as a system stat row: ts, cpu_pct (null
// when top gave no figure), and mem_*, disk_* and cpu_temp only when their
// source answered. Logs the "  System: ..." line. Throws when free prints a
// "Mem:" line whose total or used field is not a number (the driver logs the
// failure and stores no row this cycle).
Record collect_system_stats(CommandRunner& runner, Env& env, const FsUsageReader& fs_usage = statvfs_usage);

// The user-space share of the processor summary line of top, in any of the
// three forms top prints; nullopt when none matches.
std::optional<double> parse_top_cpu(const std::string& out);

struct MemUsage {
  double total_mb;
  double used_mb;
};
// Total and used MiB from the first "Mem:" line of free -m; nullopt without
// such a line. Throws std::invalid_argument when a field is missing or not a
// number.
std::optional<MemUsage> parse_free_mem(const std::string& out);

}  // namespace wexo
