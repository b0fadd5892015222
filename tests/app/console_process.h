#pragma once

#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "env.h"
#include "paths.h"
#include "temp_dir.h"

// The test's own environment is copied into the child, so the console inherits it alongside the
// variables added in start.
extern char** environ;

namespace wexo::testing {

// A real console process (the scripted_console program: the console's server
// with a runner that logs commands instead of running them) on 127.0.0.1 and
// an ephemeral port, over a temporary install directory, store, program
// directory and fixture root. It is a logged-in browser too: it keeps the
// session cookie between requests.
class ConsoleProcess {
 public:
  // script: the runner's answers, [{"prefix", "status", "out", "err"}].
  explicit ConsoleProcess(bool demo = false, const nlohmann::json& script = nlohmann::json::array()) {
    namespace fs = std::filesystem;
    root = dir.path() + "/root";
    prog = dir.path() + "/prog";
    fs::create_directories(root + "/opt/wexo");
    fs::create_directories(prog + "/static");
    dir.write("root/opt/wexo/.provisioned", "1700000000");
    dir.write("root/etc/cron.d/wexo", "*/5 * * * * root /old/monitor >> /old/cron.log 2>&1\n");
    dir.write("root/etc/hostname", "oldname\n");
    dir.write("root/etc/hosts", "127.0.0.1\tlocalhost\n127.0.1.1\toldname\n");
    dir.write("root/etc/systemd/timesyncd.conf", "[Time]\n#NTP=\n#FallbackNTP=0.debian.pool.ntp.org\n");
    // Templates are linked, not copied, so the console serves the files of the source tree as they
    // are.
    fs::create_directory_symlink(std::string(WEXO_APP_SOURCE) + "/templates", prog + "/templates");
    for (const auto& e : fs::directory_iterator(std::string(WEXO_APP_SOURCE) + "/static"))
      fs::create_symlink(e.path(), prog + "/static/" + e.path().filename().string());
    fs::create_symlink(std::string(WEXO_BUILD_DIR) + "/static/chart.min.js", prog + "/static/chart.min.js");
    // The monitor that run-now starts: it leaves a mark and ends.
    std::string monitor = dir.write("prog/monitor", "#!/bin/sh\necho started > \"$(dirname \"$0\")/monitor-ran\"\n");
    // owner_all gives the owner read, write and execute, so the console can run the script.
    fs::permissions(monitor, fs::perms::owner_all);
    // Must exist before start, because the child gets this path through WEXO_TEST_SCRIPT.
    dir.write("script.json", script.dump());
    start(demo);
  }

  // A blocking waitpid after SIGTERM reaps the child, so no zombie process outlives the test.
  ~ConsoleProcess() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      int status;
      waitpid(pid, &status, 0);
    }
  }

  std::string db() const { return dir.file("results.db"); }
  std::string root_file(const std::string& absolute) const { return read_file(root + absolute).value_or("<missing>"); }

  httplib::Result get(const std::string& path) {
    httplib::Client c("127.0.0.1", port);
    auto res = c.Get(path, headers());
    keep_cookie(res);
    return res;
  }
  httplib::Result post(const std::string& path, const httplib::Params& form = {}) {
    httplib::Client c("127.0.0.1", port);
    auto res = c.Post(path, headers(), form);
    keep_cookie(res);
    return res;
  }

  // A failing ASSERT here returns only from log_in, not from the calling test.
  void log_in() {
    auto res = post("/login", {{"username", "admin"}, {"password", "pluvo"}});
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 302);
  }

  // Follows the redirect of res and returns the flash messages of the page it
  // leads to, as "category: text" with the HTML escapes undone.
  std::vector<std::string> flashes_after(const httplib::Result& res) {
    std::vector<std::string> out;
    // A failed request or an answer other than 302 gives "<no redirect>"; a failed follow-up GET
    // gives an empty list.
    if (!res || res->status != 302) {
      out.push_back("<no redirect>");
      return out;
    }
    auto page = get(res->get_header_value("Location"));
    if (!page) return out;
    static const std::regex flash("<div class=\"flash flash-(\\w+)\" role=\"status\">([^<]*)</div>");
    for (std::sregex_iterator it(page->body.begin(), page->body.end(), flash), end; it != end; ++it)
      out.push_back((*it)[1].str() + ": " + unescape((*it)[2].str()));
    return out;
  }

  // Every logged command text (and "sleep <s>" for sleeps), in order.
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    auto text = read_file(dir.file("commands.log"));
    if (!text) return out;
    size_t start = 0;
    while (start < text->size()) {
      size_t nl = text->find('\n', start);
      // Each line is a JSON object holding either "sleep" or "cmd" with "shell"; shell commands
      // get a "sh: " prefix.
      auto entry = nlohmann::json::parse(text->substr(start, nl - start));
      if (entry.contains("sleep"))
        out.push_back("sleep " + std::to_string(entry["sleep"].get<double>()).substr(0, 3));
      else
        out.push_back(std::string(entry["shell"].get<bool>() ? "sh: " : "") + entry["cmd"].get<std::string>());
      start = nl + 1;
    }
    return out;
  }
  // Removing the log empties commands() until the console logs again.
  void clear_commands() { std::filesystem::remove(dir.file("commands.log")); }

  // Waits, bounded, until pred holds.
  template <typename Pred>
  static bool eventually(Pred pred) {
    // 1000 tries of 10 ms bound the wait at about ten seconds, plus the time pred itself takes.
    for (int i = 0; i < 1000; ++i) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // "&amp;" is replaced last, so "&amp;lt;" becomes "&lt;" and not "<".
  static std::string unescape(std::string s) {
    const std::pair<const char*, const char*> escapes[] = {
        {"&quot;", "\""}, {"&apos;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
    for (const auto& [from, to] : escapes) {
      size_t at;
      while ((at = s.find(from)) != std::string::npos) s.replace(at, std::strlen(from), to);
    }
    return s;
  }

  TempDir dir;
  std::string root, prog;
  int port = 0;
  pid_t pid = -1;
  // The whole "name=value" pair from Set-Cookie, sent back as the Cookie header.
  std::string cookie;

 private:
  httplib::Headers headers() const {
    httplib::Headers h;
    if (!cookie.empty()) h.emplace("Cookie", cookie);
    return h;
  }
  void keep_cookie(const httplib::Result& res) {
    if (!res) return;
    std::string set = res->get_header_value("Set-Cookie");
    if (set.empty()) return;
    // Keeps the text before the first ';', dropping attributes; each answer carrying Set-Cookie
    // replaces the stored cookie.
    cookie = set.substr(0, set.find(';'));
  }

  void start(bool demo) {
    std::vector<std::string> env;
    // envp points into the strings in env, which must stay alive until posix_spawn returns.
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("WMON_DB=" + db());
    env.push_back("WEXO_SYSTEM_ROOT=" + root);
    // Added after the inherited entries, so the child sees an explicit 0 or 1.
    env.push_back("WEXO_DEMO_MODE=" + std::string(demo ? "1" : "0"));
    env.push_back("WEXO_TEST_SCRIPT=" + dir.file("script.json"));
    env.push_back("WEXO_TEST_COMMAND_LOG=" + dir.file("commands.log"));
    env.push_back("WEXO_TEST_PORT_FILE=" + dir.file("port"));
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string program = WEXO_SCRIPTED_CONSOLE;
    // The prog directory is the program's only argument.
    std::vector<char*> argv = {program.data(), prog.data(), nullptr};
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    // The console writes its port into the file named by WEXO_TEST_PORT_FILE; waiting for that
    // file bounds start-up at the limit of eventually.
    ASSERT_TRUE(eventually([&] { return file_exists(dir.file("port")); })) << "console did not start";
    port = std::stoi(read_file(dir.file("port")).value());
  }
};

}  // namespace wexo::testing
