// Pages of console areas that later releases fill in. Each says plainly what
// it will offer, so the navigation is complete from the first release; the
// modules that build them register the same routes and replace these.
#include "routes.h"
#include "web/templates.h"

namespace wexo {

using web::Access;
using web::Request;
using web::Response;

namespace {

web::Handler page(const char* name) {
  return [name](AppContext& ctx, Request& req, Response& res) {
    nlohmann::json vars = {{"cfg", page_config(ctx)}};
    for (const auto& [k, v] : req.path_params) vars[k] = v;
    web::render(ctx, req, res, name, vars);
  };
}

void run_now(AppContext&, Request& req, Response& res) {
  req.session.flash("info",
                    "Starting a test from the console is not available in this version; "
                    "the next scheduled test runs as usual.");
  res.redirect("/");
}

// The wizard's import form reports through its `error` query parameter.
void setup_config_import(AppContext&, Request&, Response& res) {
  res.redirect("/setup?error=" + web::url_encode("Importing a configuration file is not available in this version yet; "
                                                 "please enter your networks below."));
}

}  // namespace

void register_later_routes(web::Router& router) {
  router.add("GET", "/settings", Access::login, page("settings.html"));
  router.add("GET", "/system", Access::login, page("system.html"));
  router.add("GET", "/update", Access::login, page("update.html"));
  router.add("GET", "/support", Access::login, page("support.html"));
  router.add("GET", "/collector", Access::login, page("collector.html"));
  router.add("GET", "/collector/device/<device_id>", Access::login, page("collector_device.html"));
  router.add("POST", "/run-now", Access::login, run_now);
  router.add("POST", "/setup/config-import", Access::setup_time, setup_config_import);
}

}  // namespace wexo
