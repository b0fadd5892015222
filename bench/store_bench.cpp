// Store benchmark: one year and five years of cycles at the default interval
// (two result rows and one system stat row every 5 minutes). Prints the time
// of the console's 24-hour queries through the store next to the same SQL run
// by the sqlite3 shell on the same file, as a ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <regex>

#include "command_runner.h"
#include "device_store.h"

using namespace wexo;

namespace {

constexpr int64_t INTERVAL = 300;
constexpr int RUNS = 20;
constexpr int ROUNDS = 5;

void fill(const DeviceStore& store, int64_t now, int years) {
  const int64_t cycles = years * 365LL * 24 * 3600 / INTERVAL;
  SQLite::Database db = store.get_conn();
  SQLite::Transaction tx(db);
  SQLite::Statement result(db,
                           "INSERT INTO results (ts, band, ssid, gateway_ip, dns_server, ping_gw_ms, ping_gw_loss,"
                           " ping_ext_ms, ping_ext_loss, dl_mbps, ul_mbps, ping_st_ms, curl_ms, curl_bytes,"
                           " curl_status, dns_ms, dns_ok, signal_dbm, link_quality, tx_bitrate)"
                           " VALUES (?, ?, 'Home', '192.168.1.1', '192.168.1.1', 3.2, 0, 14.5, 0, 95.1, 20.3,"
                           " 12.0, 120.5, 8, 200, 21.0, 1, -55, 90, 433.3)");
  SQLite::Statement stat(db,
                         "INSERT INTO system_stats (ts, cpu_pct, mem_pct, mem_used_mb, mem_total_mb, disk_pct,"
                         " disk_used_gb, disk_total_gb, cpu_temp) VALUES (?, 12.5, 40.1, 380, 948, 23.4, 6.8, 29.1, 48.2)");
  for (int64_t i = 0; i < cycles; ++i) {
    int64_t ts = now - (cycles - i) * INTERVAL;
    for (const char* band : {"2.4GHz", "5GHz"}) {
      result.bind(1, ts);
      result.bind(2, band);
      result.exec();
      result.reset();
    }
    stat.bind(1, ts);
    stat.exec();
    stat.reset();
  }
  tx.commit();
}

template <class F>
double seconds_per_run(F fn) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < RUNS; ++i) fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / RUNS;
}

// Runs sql RUNS times in one sqlite3 shell with its timer on and returns the
// mean of the "real" times it reports.
double shell_seconds(const std::string& path, const std::string& sql) {
  std::string script = ".timer on\n.output /dev/null\n";
  for (int i = 0; i < RUNS; ++i) script += sql + ";\n";
  std::string script_path = path + ".bench.sql";
  FILE* f = std::fopen(script_path.c_str(), "w");
  std::fputs(script.c_str(), f);
  std::fclose(f);
  PosixCommandRunner runner;
  CommandResult r = runner.run(Command{"sh", "-c", "sqlite3 \"$0\" < \"$1\"", path, script_path}, 600);
  std::filesystem::remove(script_path);
  std::regex real("Run Time: real ([0-9.]+)");
  double total = 0;
  int count = 0;
  std::string text = r.out + r.err;
  for (std::sregex_iterator it(text.begin(), text.end(), real), end; it != end; ++it) {
    total += std::stod((*it)[1]);
    ++count;
  }
  return count ? total / count : -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string();
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  std::printf("%-6s %-20s %10s %10s %7s\n", "store", "query (24 h)", "store ms", "sqlite3 ms", "ratio");
  for (int years : {1, 5}) {
    std::string path = dir + "/bench-" + std::to_string(years) + "y.db";
    std::filesystem::remove(path);
    DeviceStore store(path, [now] { return now; });
    store.init_db();
    fill(store, now, years);
    const std::string since = std::to_string(now - 24 * 3600);
    struct Query {
      const char* name;
      std::function<void()> api;
      std::string sql;
    } queries[] = {
        {"fetch_results", [&] { store.fetch_results(); },
         "SELECT * FROM results WHERE ts >= " + since + " ORDER BY ts DESC LIMIT 500"},
        {"fetch_summary", [&] { store.fetch_summary(); },
         "SELECT band, COUNT(*), AVG(ping_gw_ms), AVG(ping_ext_ms), AVG(dl_mbps), AVG(ul_mbps), AVG(dns_ms),"
         " AVG(curl_ms), SUM(CASE WHEN ping_gw_ms IS NULL THEN 1 ELSE 0 END),"
         " SUM(CASE WHEN dns_ok = 0 THEN 1 ELSE 0 END) FROM results WHERE ts >= " +
             since + " GROUP BY band"},
        {"fetch_system_stats", [&] { store.fetch_system_stats(); },
         "SELECT * FROM (SELECT * FROM system_stats WHERE ts >= " + since +
             " ORDER BY ts DESC LIMIT 1000) ORDER BY ts ASC"},
    };
    for (auto& q : queries) {
      // Best of several rounds on each side: the machine may be busy, and the
      // first round also warms the page cache.
      double api = 1e9, shell = 1e9;
      for (int round = 0; round < ROUNDS; ++round) {
        api = std::min(api, seconds_per_run(q.api));
        shell = std::min(shell, shell_seconds(path, q.sql));
      }
      std::printf("%-6s %-20s %10.3f %10.3f %7.2f\n", (std::to_string(years) + "y").c_str(), q.name, api * 1000,
                  shell * 1000, shell > 0 ? api / shell : 0.0);
    }
    // The same fetches on a store without the time indexes, as older
    // installations had it before init_db added them.
    {
      SQLite::Database db = store.get_conn();
      db.exec("DROP INDEX idx_results_ts");
      db.exec("DROP INDEX idx_system_stats_ts");
    }
    for (auto& q : queries) {
      double api = 1e9;
      for (int round = 0; round < 2; ++round) api = std::min(api, seconds_per_run(q.api));
      std::printf("%-6s %-20s %10.3f   (without the ts index)\n", (std::to_string(years) + "y").c_str(), q.name,
                  api * 1000);
    }
    std::filesystem::remove(path);
  }
  return 0;
}
