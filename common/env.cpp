/*
 * RealEnv uses the system clock, sleeping and gethostname, and read_file loads whole files.
 * default_env builds a single RealEnv whose root comes from WEXO_SYSTEM_ROOT.
 */
#include "env.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace wexo {

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buf;
  buf << in.rdbuf();
  // An empty readable file gives "", not nullopt.
  if (in.bad()) return std::nullopt;
  return buf.str();
}

std::optional<std::string> Env::read_system_file(const std::string& absolute) const {
  return read_file(system_path(absolute));
}

int64_t RealEnv::now() const {
  using namespace std::chrono;
  // Truncated to whole seconds.
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

double RealEnv::now_precise() const {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

void RealEnv::sleep(double seconds) {
  // Zero or negative returns at once.
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

std::optional<std::string> RealEnv::hostname() const {
  char buf[256] = {};
  // The zeroed buffer and size-1 keep a terminator even if the name is cut short, and an empty
  // name counts as unknown.
  if (gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return std::nullopt;
  return std::string(buf);
}

Env& default_env() {
  // Runs once, and an unset variable gives root "".
  static RealEnv env([] {
    const char* r = std::getenv("WEXO_SYSTEM_ROOT");
    return std::string(r ? r : "");
  }());
  return env;
}

}  // namespace wexo
