// Measures what a test cycle costs beyond its own prescribed pauses: whole
// cycles run with the real stages, tools that answer at once (an in-process
// runner with captured output) and an environment that really sleeps. Prints,
// for each association path, the wall time against the sum of the pauses the
// cycle asked for (their ratio is the program's own overhead), the CPU time of
// the process and its peak resident memory.
//
//   cycle_bench [--cycles N] [--scale S] [--verbose]
//
// --scale multiplies every pause (default 1: the real pauses); --verbose keeps
// the cycle's log lines on standard error. The "bare" column replays the same
// pauses with no work between them, so the second ratio separates the
// program's own cost from the machine's sleeping and scheduling latency.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "command_runner.h"
#include "cycle.h"
#include "env.h"
#include "logging.h"
#include "paths.h"
#include "stages.h"

namespace {

using namespace wexo;

std::string data(const std::string& name) {
  auto text = read_file(std::string(WEXO_BENCH_DATA) + "/" + name);
  if (!text) throw std::runtime_error("missing bench data " + name);
  return *text;
}

// Every tool answers at once with output captured from a real device.
class InstantRunner : public CommandRunner {
 public:
  explicit InstantRunner(std::string root) : root_(std::move(root)) {
    answers_ = {
        {"top -bn1", data("top_procps_ng.txt")},
        {"free -m", data("free_m.txt")},
        {"iw dev wlan0 scan", data("iw_scan.txt")},
        {"nmcli -t -f GENERAL.STATE", "GENERAL.STATE:100 (connected)\n"},
        {"/sbin/wpa_cli -p /run/wpa_supplicant -i wlan0 status", "wpa_state=COMPLETED\n"},
        {"ip -4 addr show", data("ip_addr_wlan0.txt")},
        {"ip route show dev", data("ip_route_wlan0.txt")},
        {"iw dev wlan0 link", data("iw_link_5ghz.txt")},
        {"ping", data("ping_all_answered.txt")},
        {"speedtest-cli", data("speedtest_simple.txt")},
        {"curl ", data("curl_ok.txt")},
        {"dig ", data("dig_short_cname.txt")},
        {"nmcli -t -f NAME connection show", "wexo-HomeNet\nwexo-HomeNet_5G\n"},
    };
  }
  CommandResult run(const Command& cmd, double) override {
    ++commands;
    std::string text = cmd.text();
    if (text.rfind("sudo wpa_supplicant", 0) == 0) {
      // The supplicant opens its control socket as it starts.
      std::filesystem::create_directories(root_ + "/run/wpa_supplicant");
      std::ofstream(root_ + "/run/wpa_supplicant/wlan0") << "";
    }
    for (const auto& [prefix, out] : answers_)
      if (text.rfind(prefix, 0) == 0) return {0, out, ""};
    return {0, "", ""};
  }
  long commands = 0;

 private:
  std::string root_;
  std::map<std::string, std::string> answers_;
};

// The real clock and real sleeps (scaled), adding up what was asked for.
class SleepingEnv : public RealEnv {
 public:
  SleepingEnv(std::string root, double scale) : RealEnv(std::move(root)), scale_(scale) {}
  void sleep(double seconds) override {
    asked += seconds * scale_;
    pauses.push_back(seconds * scale_);
    RealEnv::sleep(seconds * scale_);
  }
  double asked = 0;
  std::vector<double> pauses;

 private:
  double scale_;
};

double cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

long peak_rss_kib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

struct PathResult {
  double wall = 0, pauses = 0, bare = 0, cpu = 0;
  long commands = 0;
};

// Runs `cycles` whole two-band cycles on one association path.
PathResult bench_path(const std::string& base, bool debian, int cycles, double scale) {
  std::string root = base + (debian ? "/nm-root" : "/wpa-root");
  std::filesystem::create_directories(root + "/etc");
  std::filesystem::create_directories(root + "/run");
  std::filesystem::create_directories(root + "/sys/class/thermal/thermal_zone0");
  std::ofstream(root + "/etc/os-release") << (debian ? "ID=debian\n" : "ID=alpine\n");
  std::ofstream(root + "/etc/resolv.conf") << data("resolv.conf");
  std::ofstream(root + "/sys/class/thermal/thermal_zone0/temp") << "48312\n";
  std::string install = root + "/install";
  std::filesystem::create_directories(install);
  std::ofstream(install + "/.provisioned") << "";

  SleepingEnv env(root, scale);
  InstantRunner runner(root);
  DeviceStore store(install + "/results.db", [&env] { return env.now(); });
  store.init_db();
  store.set_config({{"ssid_24", "HomeNet"},
                    {"pass_24", "pw-12345"},
                    {"ssid_5", "HomeNet_5G"},
                    {"pass_5", ""},
                    {"ota_checked_ts", "9999999999"}});

  PathResult r;
  for (int i = 0; i < cycles; ++i) {
    Cycle cycle(env, store, install, measuring_stages(runner, env, store));
    double cpu0 = cpu_seconds();
    auto t0 = std::chrono::steady_clock::now();
    if (cycle.run() != 0) throw std::runtime_error("cycle failed");
    r.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.cpu += cpu_seconds() - cpu0;
  }
  r.pauses = env.asked;
  r.commands = runner.commands;
  // The same pauses again with no work between them: what sleeping alone
  // costs on this machine right now (timer slack, a busy scheduler).
  RealEnv bare;
  auto t0 = std::chrono::steady_clock::now();
  for (double pause : env.pauses) bare.sleep(pause);
  r.bare = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  int cycles = 1;
  double scale = 1.0;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--cycles") && i + 1 < argc)
      cycles = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--scale") && i + 1 < argc)
      scale = std::atof(argv[++i]);
    else if (!std::strcmp(argv[i], "--verbose"))
      verbose = true;
    else {
      std::fprintf(stderr, "usage: cycle_bench [--cycles N] [--scale S] [--verbose]\n");
      return 2;
    }
  }
  std::string base = std::filesystem::temp_directory_path() / ("wexo-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(base);
  if (!verbose) std::freopen("/dev/null", "w", stderr);
  wexo::setup_logging(base + "/monitor.log");

  std::printf("cycle bench: %d two-band cycle(s) per path, pauses x%.3g\n", cycles, scale);
  std::printf("%-16s %9s %9s %7s %9s %7s %12s %8s %9s\n", "path", "wall s", "pauses s", "ratio", "bare s", "ratio",
              "overhead ms", "cpu ms", "commands");
  std::printf("%-16s %9s %9s %7s %9s %7s %12s %8s %9s\n", "", "", "", "/pauses", "", "/bare", "per cycle", "/cycle",
              "/cycle");
  for (bool debian : {true, false}) {
    PathResult r = bench_path(base, debian, cycles, scale);
    std::printf("%-16s %9.3f %9.3f %7.4f %9.3f %7.4f %12.1f %8.1f %9ld\n", debian ? "NetworkManager" : "wpa_supplicant",
                r.wall, r.pauses, r.wall / r.pauses, r.bare, r.wall / r.bare, (r.wall - r.bare) * 1000 / cycles,
                r.cpu * 1000 / cycles, r.commands / cycles);
    std::fflush(stdout);
  }
  std::printf("peak resident memory of the cycle process: %ld KiB\n", peak_rss_kib());
  std::filesystem::remove_all(base);
  return 0;
}
