#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "app_context.h"
#include "fake_env.h"
#include "routes.h"
#include "scripted_runner.h"
#include "temp_dir.h"
#include "web/router.h"

namespace wexo::testing {

// A console without a socket: a temporary install directory and store, a
// fixture root, a scripted runner and a clock the test controls; requests go
// straight to the router. Templates come from the source tree.
class ConsoleFixture {
 public:
  ConsoleFixture()
      : env(dir.path() + "/root"),
        ctx{DeviceStore(dir.file("results.db"), [this] { return env.now(); }),
            runner,
            env,
            dir.path(),
            WEXO_APP_SOURCE,
            dir.file("monitor.log"),
            false,
            std::string(32, 'k'),
            [this](const Command& cmd) { started.push_back(cmd.text()); }},
        router(build_router()) {
    std::filesystem::create_directories(dir.path() + "/root/etc/cron.d");
    ctx.store.init_db();
  }

  web::Response call(const std::string& method, const std::string& target, const web::Params& form = {},
                     const web::Session& session = {}) {
    last = web::Request{};
    last.method = method;
    auto q = target.find('?');
    last.path = target.substr(0, q);
    if (q != std::string::npos) {
      httplib::Params parsed;
      httplib::detail::parse_query_text(target.substr(q + 1), parsed);
      for (auto& [k, v] : parsed) last.query.emplace(k, v);
    }
    last.form = form;
    last.headers.emplace("Host", "probe.local:8080");
    last.session = session;
    return router.dispatch(ctx, last);
  }
  web::Response get(const std::string& target, const web::Session& session = {}) {
    return call("GET", target, {}, session);
  }
  static web::Session logged_in() {
    web::Session s;
    s.log_in(true);
    return s;
  }
  void provision() { dir.write(".provisioned", "1700000000.5"); }
  std::string location(const web::Response& res) const {
    auto it = res.headers.find("Location");
    return it == res.headers.end() ? "" : it->second;
  }

  TempDir dir;
  FakeEnv env;
  ScriptedRunner runner;
  std::vector<std::string> started;  // commands started detached
  AppContext ctx;
  web::Router router;
  web::Request last;  // the request of the last call, with its session
};

}  // namespace wexo::testing
