/*
 * Serves the first-run setup wizard: the step 2 form for network names and console login, the step
 * 3 page or completion, a network scan and the open legal pages. setup_page validates and saves
 * the posted fields, then redirects; setup_complete writes the .provisioned flag that
 * is_provisioned checks, removes .setup_mode, starts the hotspot teardown and logs the session in.
 * Every route but /eula and /oss uses setup_time access.
 */
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "identity.h"
#include "logging.h"
#include "password.h"
#include "paths.h"
#include "provisioning.h"
#include "routes.h"
#include "settings.h"
#include "web/templates.h"
#include "wifi_scan.h"

namespace wexo {

using web::Access;
using web::Request;
using web::Response;

namespace {

const char* NO_SSID = "Please enter at least your 2.4 GHz network name.";
const char* NO_PASSWORD = "Please choose a console password.";

// entered: the names a refused step 2 POST carried, shown again so the owner
// need not retype them (passwords excepted).
void render_setup(AppContext& ctx, Request& req, Response& res, int64_t step, const std::string& error,
                  const nlohmann::json& entered = nullptr) {
  auto cfg = ctx.store.get_config();
  auto interfaces = get_wifi_interfaces(ctx.runner, ctx.env);
  // The stored iface is preselected; without one, the first interface found.
  std::string current = config_value(cfg, "iface", interfaces.front());
  nlohmann::json choices = nlohmann::json::array();
  for (const auto& name : interfaces) choices.push_back({{"name", name}, {"selected", name == current}});
  nlohmann::json vars = {
      {"step", step},
      {"step3", step == 3},
      {"error", error},
      {"query_error", req.query_param("error").value_or("")},
      {"mode", get_setup_mode(ctx).value_or("")},
      {"wifi_interfaces", choices},
      {"current_iface", current},
      {"cfg", page_config(ctx)},
      // The form starts from the stored values, the built-in placeholders
      // left out; passwords are never sent back to the browser.
      {"form",
       {{"ssid_24", cfg["ssid_24"] == "MyNetwork" ? "" : cfg["ssid_24"]},
        {"ssid_5", cfg["ssid_5"] == "MyNetwork_5G" ? "" : cfg["ssid_5"]},
        {"auth_user", cfg.count("auth_user") ? cfg["auth_user"] : "admin"}}},
      {"ubuntu", cfg["platform"] == "ubuntu"},
  };
  // The posted names replace the stored ones key by key, so a refused form shows what was typed.
  if (entered.is_object()) vars["form"].update(entered);
  web::render(ctx, req, res, "setup.html", vars);
}

// While auth_pass is still the built-in clear-text password, the first setup
// must not end with it: everybody knows it.
bool has_builtin_password(const ConfigMap& cfg) {
  std::string stored = config_value(cfg, "auth_pass", settings().default_password);
  // A stored hash never counts as built-in, and a missing auth_pass falls back to the default, so
  // a fresh configuration does count.
  return !is_password_hash(stored) && stored == settings().default_password;
}

void setup_page(AppContext& ctx, Request& req, Response& res) {
  // The step comes from the query and defaults to 2.
  int64_t step = web::whole_query(req, "step", 2);
  // A GET, or a POST without step=wifi, only shows the page.
  if (req.method != "POST" || req.form_field("step").value_or("") != "wifi") {
    render_setup(ctx, req, res, step, "");
    return;
  }
  if (ctx.demo_mode) {
    req.session.flash("error", "Settings are read-only in the public demo.");
    res.redirect("/setup");
    return;
  }
  auto field = [&](const char* name) { return trim(req.form_field(name).value_or("")); };
  std::string ssid_24 = field("ssid_24");
  // A form without the username field gives "admin"; a blank one gives "", which leaves auth_user
  // unchanged below.
  std::string username = req.form_field("username") ? field("username") : "admin";
  std::string password = field("password");
  auto cfg = ctx.store.get_config();
  nlohmann::json entered = {{"ssid_24", ssid_24}, {"ssid_5", field("ssid_5")}, {"auth_user", username}};
  if (ssid_24.empty()) return render_setup(ctx, req, res, step, NO_SSID, entered);
  // A blank password is accepted only when the stored one is no longer the built-in password.
  if (password.empty() && has_builtin_password(cfg)) return render_setup(ctx, req, res, step, NO_PASSWORD, entered);

  // The passphrases and the 5 GHz name are written even when blank, unlike auth_user and auth_pass
  // below.
  ConfigMap updates = {
      {"ssid_24", ssid_24}, {"pass_24", field("pass_24")}, {"ssid_5", field("ssid_5")}, {"pass_5", field("pass_5")}};
  if (!username.empty()) updates["auth_user"] = username;
  if (!password.empty()) updates["auth_pass"] = hash_password(password);
  ctx.store.set_config(updates);

  bool ubuntu = config_value(cfg, "platform") == "ubuntu";
  // Ubuntu installations skip step 3 and go straight to completion.
  res.redirect(ubuntu ? "/setup/complete" : "/setup?step=3");
}

void setup_complete(AppContext& ctx, Request& req, Response& res) {
  if (ctx.demo_mode) {
    req.session.flash("error", "Disabled in the public demo.");
    res.redirect("/");
    return;
  }
  // The flag holds the current time from now_precise with six decimal places.
  write_file_atomic(ctx.install_file(".provisioned"), fmt::format("{:.6f}", ctx.env.now_precise()), 0644);
  // The result is ignored, so a missing mode file is not an error.
  std::remove(ctx.install_file(".setup_mode").c_str());

  // The first-boot helper belongs to device images; an installation without
  // it (a desktop test box) has no hotspot to take down.
  std::string helper = ctx.install_file("firstboot");
  if (!file_exists(helper)) {
    main_log().warn("No first-boot helper at {}; no hotspot to tear down", helper);
  } else {
    // A helper that exists but is not executable fails the request instead of being skipped.
    if (::access(helper.c_str(), X_OK) != 0) throw std::runtime_error("cannot start " + helper);
    ctx.start_detached(Command{helper, "teardown_hotspot"});
  }
  req.session.log_in(false);
  web::render(ctx, req, res, "setup_complete.html");
}

void scan(AppContext& ctx, Request&, Response& res) {
  auto cfg = ctx.store.get_config();
  // Scans on the stored iface, or "wlan0" when none is stored.
  res.json(scan_networks(ctx.runner, config_value(cfg, "iface", "wlan0")));
}

void page(const char* name, AppContext& ctx, Request& req, Response& res) { web::render(ctx, req, res, name); }

}  // namespace

void register_setup_routes(web::Router& router) {
  router.add("GET", "/setup", Access::setup_time, setup_page);
  router.add("POST", "/setup", Access::setup_time, setup_page);
  router.add("GET", "/setup/complete", Access::setup_time, setup_complete);
  router.add("GET", "/api/scan-networks", Access::setup_time, scan);
  // Open access, so the legal pages are reachable without login or setup.
  router.add("GET", "/eula", Access::open, [](AppContext& c, Request& q, Response& r) { page("eula.html", c, q, r); });
  router.add("GET", "/oss", Access::open, [](AppContext& c, Request& q, Response& r) { page("oss.html", c, q, r); });
}

}  // namespace wexo
