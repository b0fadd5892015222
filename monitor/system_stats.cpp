/*
 * Samples processor load, memory, disk and temperature into one row. collect_system_stats runs top
 * and free through the runner, reads disk usage through the injected reader and the thermal zone
 * through env, and adds each figure only when its source answered. parse_top_cpu and
 * parse_free_mem turn the tools' text into numbers and are also called on their own.
 */
#include "system_stats.h"

#include <sys/statvfs.h>

#include <sstream>
#include <stdexcept>

#include "identity.h"
#include "logging.h"
#include "text_scan.h"

namespace wexo {
namespace {

// Characters of a plain decimal, for the last-resort form of parse_top_cpu.
constexpr std::string_view NUMBER_CHARS = "0123456789.";

// The first "<digits>.<digits>" whose end is followed by `after` (white space
// skipped first when skip_blank). Returns the number.
std::optional<double> fraction_before(const std::string& out, std::string_view after, bool skip_blank) {
  for (size_t i = 0; i < out.size(); ++i) {
    // Only the start of each digit run is tried, so "12.5" is examined once, at its 1.
    if (!(out[i] >= '0' && out[i] <= '9') || (i > 0 && out[i - 1] >= '0' && out[i - 1] <= '9')) continue;
    std::string_view run = run_of(out, i, DIGITS);
    size_t pos = i + run.size();
    if (pos >= out.size() || out[pos] != '.') continue;
    std::string_view fraction = run_of(out, pos + 1, DIGITS);
    // Runs without digits after a point, like "12 us" or "3.", are skipped.
    if (fraction.empty()) continue;
    size_t end = pos + 1 + fraction.size();
    size_t next = skip_blank ? skip_space(out, end) : end;
    if (skip_blank && next == end) continue;  // white space is required before "us"
    // " 2.3 us," matches "us" after a blank and gives 2.3.
    if (std::string_view(out).substr(next, after.size()) == after)
      return parse_decimal(std::string_view(out).substr(i, end - i));
  }
  return std::nullopt;
}

// The first of the two zone files that exists and reads as a number wins. The kernel reports
// millidegrees, so 48312 becomes 48.312 °C.
std::optional<double> thermal_reading(Env& env) {
  for (const char* file :
       {"/sys/class/thermal/thermal_zone0/temp", "/sys/devices/virtual/thermal/thermal_zone0/temp"}) {
    auto text = env.read_system_file(file);
    if (!text) continue;
    if (auto milli = parse_decimal(*text)) return *milli / 1000;
  }
  return std::nullopt;
}

// Numeric field of the row, or nullopt when it is absent or null, for the log line.
std::optional<double> json_number(const Record& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

}  // namespace

std::optional<double> parse_top_cpu(const std::string& out) {
  // "%Cpu(s):  2.3 us,  0.8 sy, ..." (procps-ng)
  if (auto v = fraction_before(out, "us", true)) return v;
  // "Cpu(s):  2.3%us,  0.8%sy, ..." (older procps)
  if (auto v = fraction_before(out, "%us", false)) return v;
  // "%Cpu(s): 12 us" and other forms: the first figure after "Cpu...:".
  size_t cpu = out.find("Cpu");
  if (cpu == std::string::npos) return std::nullopt;
  // Falls back to the first figure after the colon that follows "Cpu". Blanks before it are
  // skipped.
  size_t colon = out.find(':', cpu);
  if (colon == std::string::npos) return std::nullopt;
  std::string_view run = run_of(out, skip_space(out, colon + 1), NUMBER_CHARS);
  if (run.empty()) return std::nullopt;
  return parse_decimal(run);
}

std::optional<MemUsage> parse_free_mem(const std::string& out) {
  // Only the first "Mem:" line counts; the function returns inside the loop.
  for (const std::string& line : split_lines(out)) {
    if (!starts_with(line, "Mem:")) continue;
    std::istringstream fields(line);
    std::string label, total, used;
    // Fields are split on blanks: "Mem: 3794 512 ..." gives total 3794 and used 512. A line with
    // fewer than three fields leaves a string empty, and the check below then throws.
    fields >> label >> total >> used;
    auto t = parse_decimal(total);
    auto u = parse_decimal(used);
    if (!t || !u) throw std::invalid_argument("unreadable memory figures in free output: '" + trim(line) + "'");
    return MemUsage{*t, *u};
  }
  return std::nullopt;
}

std::optional<FsUsage> statvfs_usage(const std::string& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  // Block counts are in f_frsize units; f_bsize is used when f_frsize reports 0.
  uint64_t block = st.f_frsize ? st.f_frsize : st.f_bsize;
  // Used is total minus free blocks, so blocks reserved for root count as used.
  return FsUsage{static_cast<uint64_t>(st.f_blocks) * block, static_cast<uint64_t>(st.f_blocks - st.f_bfree) * block};
}

Record collect_system_stats(CommandRunner& runner, Env& env, const FsUsageReader& fs_usage) {
  Record row = Record::object();
  row["ts"] = env.now();

  // Run through a shell for the pipe. A failed run gives text without a figure, and cpu_pct
  // becomes null.
  CommandResult top = runner.run(Command::shell("top -bn1 | grep 'Cpu(s)'"));
  auto cpu = parse_top_cpu(top.out);
  row["cpu_pct"] = cpu ? Record(*cpu) : Record();

  if (auto mem = parse_free_mem(runner.run(Command::shell("free -m")).out)) {
    row["mem_total_mb"] = mem->total_mb;
    row["mem_used_mb"] = mem->used_mb;
    // Percent with one decimal: 1024 of 4096 MB gives 25.0. A zero total stores null instead of
    // dividing.
    row["mem_pct"] = mem->total_mb == 0 ? Record() : Record(round_to(mem->used_mb / mem->total_mb * 100, 1));
  }

  // An empty reader is treated like a failing one: no disk fields are added.
  if (auto disk = fs_usage ? fs_usage("/") : std::nullopt) {
    double size = static_cast<double>(disk->size_bytes);
    double used = static_cast<double>(disk->used_bytes);
    // Decimal gigabytes (1e9 bytes), rounded to two decimals.
    row["disk_total_gb"] = round_to(size / 1e9, 2);
    row["disk_used_gb"] = round_to(used / 1e9, 2);
    row["disk_pct"] = size == 0 ? Record() : Record(round_to(used / size * 100, 1));
  }

  if (auto temp = thermal_reading(env)) row["cpu_temp"] = *temp;

  // Missing figures reach fmt_value as nullopt, so the line is logged whatever answered.
  main_log().info("  System: CPU={}% MEM={}% DISK={}% TEMP={}°C", fmt_value(json_number(row, "cpu_pct")),
                  fmt_value(json_number(row, "mem_pct")), fmt_value(json_number(row, "disk_pct")),
                  fmt_value(json_number(row, "cpu_temp")));
  return row;
}

}  // namespace wexo
