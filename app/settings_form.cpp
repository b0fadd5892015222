/*
 * Handles the settings page and its actions: reading and validating the form, saving it with a
 * hashed password and a cron rewrite, building the page view without secrets, starting a test and
 * clearing results. Each action returns an ActionResult of flash messages and a redirect path, and
 * demo mode ends each one with an error flash before any change is made.
 */
#include "settings_form.h"

#include <stdexcept>

#include "guards.h"
#include "identity.h"
#include "password.h"
#include "paths.h"
#include "text_scan.h"

namespace wexo {
namespace {

// Configuration keys whose stored values never travel back to the browser.
const char* const SECRET_KEYS[] = {"pass_24", "pass_5", "auth_pass", "collector_api_key"};

}  // namespace

const std::vector<std::string>& settings_form_keys() {
  // Built once on first call and returned by reference, so callers share one list.
  static const std::vector<std::string> keys = {
      "ssid_24",        "pass_24",           "ssid_5",        "pass_5",
      "external_ip",    "dns_host",          "curl_url",      "iface",
      "interval_min",   "speedtest_enabled", "ping_count",    "auth_user",
      "update_channel", "ota_auto_update",   "collector_url", "collector_api_key"};
  return keys;
}

std::optional<int> whole_number_in(const std::string& text, int low, int high) {
  // More digits than this cannot be in any range we check, and would overflow.
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // At most nine digits reach this sum, so value stays below a billion and fits an int. "007"
    // gives 7, while "-5" and "5 " stop at their first non-digit.
    value = value * 10 + (c - '0');
  }
  // Parsing comes before the range check, so "61" with range 1 to 60 fails here.
  if (value < low || value > high) return std::nullopt;
  return value;
}

std::vector<std::string> validate_settings(const ConfigMap& updates) {
  std::vector<std::string> errors;
  // Only keys present are checked; save_settings drops blank fields, so a blank field never
  // reaches these checks.
  auto has = [&](const char* key) { return updates.count(key) > 0; };
  if (has("external_ip") && !_is_safe_host(updates.at("external_ip")))
    errors.push_back("External IP/host contains invalid characters.");
  if (has("dns_host") && !_is_safe_host(updates.at("dns_host")))
    errors.push_back("DNS host contains invalid characters.");
  if (has("curl_url") && !_is_safe_url(updates.at("curl_url")))
    errors.push_back("Webpage URL must start with http:// or https://.");
  // The cron line and every ping of the cycle read these as whole numbers; a
  // value they cannot read would silently stop the schedule or the band rows.
  if (has("interval_min") && !whole_number_in(updates.at("interval_min"), 1, 60))
    errors.push_back("Test interval must be a whole number of minutes from 1 to 60.");
  if (has("ping_count") && !whole_number_in(updates.at("ping_count"), 1, 100))
    errors.push_back("Ping count must be a whole number from 1 to 100.");
  return errors;
}

ActionResult save_settings(const AdminContext& ctx, const Form& form, const CronUpdater& update_cron) {
  ActionResult result{{}, "/settings"};
  // Read before the demo check; used later as the interval when the form gives none.
  ConfigMap stored = ctx.store.get_config();
  if (ctx.demo_mode) {
    result.flashes.push_back({"error", "Settings are read-only in the public demo."});
    return result;
  }

  ConfigMap updates;
  // Blank or missing fields are left out of updates, so they are neither validated nor written.
  for (const auto& key : settings_form_keys()) {
    std::string value = trim(form_field(form, key));
    if (!value.empty()) updates[key] = value;
  }
  std::vector<std::string> errors = validate_settings(updates);
  if (!errors.empty()) {
    for (auto& e : errors) result.flashes.push_back({"error", e});
    return result;
  }
  // Numbers are stored as their plain decimal digits ("05" becomes "5").
  for (const char* key : {"interval_min", "ping_count"})
    if (updates.count(key)) updates[key] = std::to_string(*whole_number_in(updates[key], 1, 100));

  std::string password = trim(form_field(form, "auth_pass"));
  // auth_pass is not among the form keys; a blank password leaves it out, a non-blank one is
  // stored only as its hash.
  if (!password.empty()) updates["auth_pass"] = hash_password(password);

  ctx.store.set_config(updates);
  // A map copy, so a missing stored interval reads as "" rather than failing.
  std::string interval = updates.count("interval_min") ? updates["interval_min"] : stored["interval_min"];
  std::optional<std::string> cron_error = update_cron(interval);

  result.flashes.push_back({"success", "Settings saved."});
  // The configuration is already saved when cron fails, so both the success and the error flash
  // are shown.
  if (cron_error) result.flashes.push_back({"error", "Could not update cron: " + *cron_error});
  return result;
}

nlohmann::json settings_page_view(const ConfigMap& cfg, bool demo_mode, bool collector_mode,
                                  const std::string& collector_key, const std::optional<std::string>& eth_ip) {
  nlohmann::json shown = nlohmann::json::object();
  // Every stored pair is copied first and the secret keys erased below, so new non-secret keys
  // reach the page without change here.
  for (const auto& [key, value] : cfg) shown[key] = value;
  nlohmann::json view;
  for (const char* key : SECRET_KEYS) {
    // has_pass_24 is true when a non-empty passphrase is stored, letting the page say one exists
    // without sending it.
    view[std::string("has_") + key] = !config_value(cfg, key).empty();
    shown.erase(key);
  }
  view["cfg"] = shown;
  view["demo_mode"] = demo_mode;
  view["collector_mode"] = collector_mode;
  // The key is sent only in collector mode; otherwise the field is empty.
  view["collector_api_key"] = collector_mode ? collector_key : "";
  view["eth_ip"] = eth_ip.value_or("");
  // The monitor reads speedtest_enabled in any letter case, the update client
  // only the exact text "true" for ota_auto_update.
  view["speedtest_enabled"] = to_lower(config_value(cfg, "speedtest_enabled")) == "true";
  view["ota_auto_update"] = config_value(cfg, "ota_auto_update") == "true";
  return view;
}

ActionResult run_now(const AdminContext& ctx, DetachedStarter& starter) {
  ActionResult result{{}, "/"};
  if (ctx.demo_mode) {
    result.flashes.push_back({"error", DEMO_DISABLED});
    return result;
  }
  StartResult started = starter.start({join_path(ctx.program_dir, "monitor")});
  // A start failure throws instead of flashing, so it fails the request.
  if (!started.ok()) throw std::runtime_error("cannot start monitor: " + started.error);
  result.flashes.push_back({"info", "Test run started in background."});
  return result;
}

ActionResult clear_results_action(const AdminContext& ctx, const Form& form) {
  ActionResult result{{}, "/settings"};
  if (ctx.demo_mode) {
    result.flashes.push_back({"error", DEMO_DISABLED});
    return result;
  }
  auto confirm = form.find("confirm");
  // Any other value, such as "YES" or "y", counts as no confirmation.
  if (confirm == form.end() || confirm->second != "yes") {
    result.flashes.push_back({"error", "Clear cancelled — confirmation not received."});
    return result;
  }
  ctx.store.clear_results();
  // A new result, so the redirect after clearing goes to "/" rather than to /settings.
  return ActionResult{{{"success", "All results cleared."}}, "/"};
}

}  // namespace wexo
