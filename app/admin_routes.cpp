// The routes of the settings page, the system page and the power and service
// actions. The work is done by the plain functions of settings_form,
// system_info, system_actions and power_actions; these handlers only turn
// requests into their inputs and their results into answers.
#include "cron_file.h"
#include "detached.h"
#include "paths.h"
#include "power_actions.h"
#include "routes.h"
#include "settings_form.h"
#include "system_actions.h"
#include "system_info.h"
#include "web/templates.h"
#include "wifi_scan.h"

namespace wexo {

using web::Access;
using web::Request;
using web::Response;

namespace {

// Copies the store, runner and env references plus the demo flag and program directory out of the
// full context, so the action functions see only what AdminContext offers.
AdminContext admin(AppContext& ctx) {
  return AdminContext{ctx.store, ctx.runner, ctx.env, ctx.demo_mode, ctx.program_dir};
}

// The first value of every form field.
Form form_of(const Request& req) {
  Form form;
  // emplace never replaces a key already present, so when a field name repeats, the value met
  // first is the one kept.
  for (const auto& [name, value] : req.form) form.emplace(name, value);
  return form;
}

// Flashes are queued in the session before the redirect is set, so the page the browser loads next
// shows them; a result with no flashes only redirects.
void answer(Request& req, Response& res, const ActionResult& result) {
  for (const auto& f : result.flashes) req.session.flash(f.category, f.text);
  res.redirect(result.redirect);
}

// The status comes from the action's answer, so an endpoint can report a failure with a code other
// than 200 and still send a JSON body.
void answer_json(Response& res, const JsonAnswer& result) {
  res.status = result.status;
  res.json(result.body);
}

// Starts through the context's launcher, which tests set to record what was
// started. It cannot tell a failed start, so it answers success.
class LauncherStarter : public DetachedStarter {
 public:
  explicit LauncherStarter(AppContext& ctx) : ctx_(ctx) {}
  // The argument vector is wrapped unchanged in a Command and handed to
  // AppContext::start_detached, which calls the launcher set in the context.
  StartResult start(const std::vector<std::string>& argv) override {
    ctx_.start_detached(Command(argv));
    return {1, ""};
  }

 private:
  AppContext& ctx_;
};

// The configuration and the wired address are read afresh on every request, and an empty string
// goes where the page takes the collector key.
void settings_page(AppContext& ctx, Request& req, Response& res) {
  // The key a collector accepts belongs to collector mode, which fills it in.
  nlohmann::json vars =
      settings_page_view(ctx.store.get_config(), ctx.demo_mode, ctx.collector_mode(), "", get_eth_ip(ctx.runner));
  web::render(ctx, req, res, "settings.html", vars);
}

void settings_save(AppContext& ctx, Request& req, Response& res) {
  // Adapts _update_cron, which reports success by an empty error text, to the CronUpdater form,
  // where success is nullopt; save_settings receives it and supplies the interval.
  CronUpdater cron = [&ctx](const std::string& interval) -> std::optional<std::string> {
    std::string error = _update_cron(ctx.env, interval, ctx.program_dir);
    if (error.empty()) return std::nullopt;
    return error;
  };
  answer(req, res, save_settings(admin(ctx), form_of(req), cron));
}

void run_now_route(AppContext& ctx, Request& req, Response& res) {
  LauncherStarter recorded(ctx);
  // With a launcher in the context, as tests set it, run-now goes through the recording starter,
  // otherwise through default_starter(). The recorded object lives on this frame and is used only
  // during the run_now call, so the reference stays valid.
  DetachedStarter& starter = ctx.launcher ? static_cast<DetachedStarter&>(recorded) : default_starter();
  answer(req, res, run_now(admin(ctx), starter));
}

void clear_results_route(AppContext& ctx, Request& req, Response& res) {
  answer(req, res, clear_results_action(admin(ctx), form_of(req)));
}

void system_page(AppContext& ctx, Request& req, Response& res) {
  // hours is taken from the query string, 24 when absent, and is only passed on to the template
  // here.
  int64_t hours = web::whole_query(req, "hours", 24);
  nlohmann::json zones = nlohmann::json::array();
  std::string tz = get_sys_tz(ctx.runner);
  // Only a zone whose name equals the current system zone exactly is marked selected; when the
  // current zone is not among the common ones, no entry is selected.
  for (const auto& zone : get_common_timezones(ctx.runner)) zones.push_back({{"name", zone}, {"selected", zone == tz}});
  // The Wi-Fi interface list is gathered first and passed into get_pi_info.
  nlohmann::json info = get_pi_info(ctx.runner, ctx.env, get_wifi_interfaces(ctx.runner, ctx.env));
  nlohmann::json vars = {{"cfg", page_config(ctx)},
                         {"hours", hours},
                         {"sys_time", get_sys_time(ctx.runner)},
                         {"sys_tz", tz},
                         {"ntp_synced", get_ntp_synced(ctx.runner)},
                         {"ntp_server", get_ntp_server(ctx.env)},
                         {"timezones", zones},
                         {"pi_info", info}};
  web::render(ctx, req, res, "system.html", vars);
}

void hostname_route(AppContext& ctx, Request& req, Response& res) {
  answer(req, res, change_hostname(admin(ctx), form_of(req)));
}

void time_route(AppContext& ctx, Request& req, Response& res) {
  answer(req, res, change_time(admin(ctx), form_of(req)));
}

void resync_route(AppContext& ctx, Request& req, Response& res) { answer(req, res, resync_time(admin(ctx))); }

// Registered for both GET and POST below; the request itself is not read.
void restart_ssh_route(AppContext& ctx, Request&, Response& res) { answer_json(res, restart_ssh(admin(ctx))); }

// Turns an action that takes a task launcher into a route handler; each request hands it
// detached_thread_launcher(), and the request itself is not read.
web::Handler delayed(JsonAnswer (*action)(const AdminContext&, const TaskLauncher&)) {
  return [action](AppContext& ctx, Request&, Response& res) {
    answer_json(res, action(admin(ctx), detached_thread_launcher()));
  };
}

}  // namespace

// Every route here requires Access::login. restart-ssh and the three delayed power and service
// actions answer with JSON, the other actions with flashes and a redirect.
void register_admin_routes(web::Router& router) {
  router.add("GET", "/settings", Access::login, settings_page);
  router.add("POST", "/settings", Access::login, settings_save);
  router.add("POST", "/run-now", Access::login, run_now_route);
  router.add("POST", "/clear-results", Access::login, clear_results_route);
  router.add("GET", "/system", Access::login, system_page);
  router.add("POST", "/system/hostname", Access::login, hostname_route);
  router.add("POST", "/system/time", Access::login, time_route);
  router.add("GET", "/system/time/resync", Access::login, resync_route);
  router.add("GET", "/api/system/restart-ssh", Access::login, restart_ssh_route);
  router.add("POST", "/api/system/restart-ssh", Access::login, restart_ssh_route);
  router.add("POST", "/restart-service", Access::login, delayed(restart_service));
  router.add("POST", "/reboot", Access::login, delayed(reboot_device));
  router.add("POST", "/shutdown", Access::login, delayed(shutdown_device));
}

}  // namespace wexo
