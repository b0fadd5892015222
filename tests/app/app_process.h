#pragma once

#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "env.h"
#include "temp_dir.h"

namespace wexo::testing {

// The real app program in a temporary installation: the program, templates/
// and static/ copied into install/, the store at install/results.db and a
// fixture root (root/etc/cron.d) standing for the system's files. It listens
// on a free port of 127.0.0.1's machine, read from its start-up line.
class AppProcess {
 public:
  AppProcess() {
    namespace fs = std::filesystem;
    fs::create_directories(install());
    fs::create_directories(dir.file("root/etc/cron.d"));
    fs::copy_file(WEXO_APP_BIN, install() + "/app");
    fs::copy(std::string(WEXO_APP_SOURCE) + "/templates", install() + "/templates", fs::copy_options::recursive);
    fs::copy(std::string(WEXO_APP_SOURCE) + "/static", install() + "/static", fs::copy_options::recursive);
    fs::copy_file(std::string(WEXO_BUILD_DIR) + "/static/chart.min.js", install() + "/static/chart.min.js");
  }
  ~AppProcess() { stop(); }

  std::string install() const { return dir.file("install"); }
  std::string db() const { return install() + "/results.db"; }
  std::string log() const { return dir.file("app.log"); }

  // Starts the program with extra environment variables and arguments
  // (default --port 0) and waits for its listening line.
  void start(const std::map<std::string, std::string>& env = {}, std::vector<std::string> args = {"--port", "0"}) {
    std::ofstream(log(), std::ios::trunc).close();
    pid_ = fork();
    if (pid_ == 0) {
      setenv("WMON_DB", db().c_str(), 1);
      setenv("WEXO_SYSTEM_ROOT", dir.file("root").c_str(), 1);
      unsetenv("WEXO_DEMO_MODE");
      unsetenv("DEMO_PORT");
      for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
      FILE* out = freopen(log().c_str(), "a", stderr);
      (void)out;
      dup2(2, 1);
      std::vector<std::string> argv_s = {install() + "/app"};
      argv_s.insert(argv_s.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : argv_s) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    static const std::regex listening("listening on 0\\.0\\.0\\.0:(\\d+)");
    // Start-up takes milliseconds; the bound only keeps a broken build from
    // hanging the test run.
    for (int i = 0; i < 1000; ++i) {
      std::smatch m;
      std::string text = read_file(log()).value_or("");
      if (std::regex_search(text, m, listening)) {
        port = std::stoi(m[1]);
        return;
      }
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("app did not start: " + read_file(log()).value_or(""));
  }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(10);
    c.set_read_timeout(30);
    return c;
  }

  TempDir dir;
  int port = -1;
  int exit_status = -1;  // set when the program ended during start()

 private:
  pid_t pid_ = -1;
};

// A browser's cookie jar for one console: keeps the session cookie.
struct Browser {
  explicit Browser(const AppProcess& app) : app(app) {}

  httplib::Result get(const std::string& target, httplib::Headers extra = {}) {
    auto c = app.client();
    return keep(c.Get(target.c_str(), with_cookie(extra)));
  }
  httplib::Result post(const std::string& target, const httplib::Params& form, httplib::Headers extra = {}) {
    auto c = app.client();
    return keep(c.Post(target.c_str(), with_cookie(extra), form));
  }

  httplib::Headers with_cookie(httplib::Headers h) const {
    if (!cookie.empty()) h.emplace("Cookie", "wexo_session=" + cookie);
    return h;
  }
  httplib::Result keep(httplib::Result r) {
    if (r) {
      for (auto [it, end] = r->headers.equal_range("Set-Cookie"); it != end; ++it) {
        last_set_cookie = it->second;
        auto value = it->second.substr(0, it->second.find(';'));
        if (value.rfind("wexo_session=", 0) == 0) cookie = value.substr(13);
      }
    }
    return r;
  }

  const AppProcess& app;
  std::string cookie;
  std::string last_set_cookie;
};

}  // namespace wexo::testing
