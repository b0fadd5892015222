#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "admin_context.h"
#include "detached.h"

namespace wexo {

// The keys of the settings form, in the order they are read; each is saved
// under its own name. The password field auth_pass is read after them.
const std::vector<std::string>& settings_form_keys();

// Rewrites the cron file for an interval given as text; returns the error
// text, or nullopt when the file now holds the new line.
using CronUpdater = std::function<std::optional<std::string>(const std::string& interval)>;

// The value of text as a whole number when it consists of decimal digits
// only (at least one) and lies within [low, high]; nullopt otherwise.
std::optional<int> whole_number_in(const std::string& text, int low, int high);

// The messages for the invalid values among updates (keys of the settings
// form, values trimmed and not empty), in the order the owner sees them.
std::vector<std::string> validate_settings(const ConfigMap& updates);

// The settings form POST. Demo mode refuses it. Otherwise the non-empty
// trimmed fields are validated all together; any failure flashes every
// message and saves nothing. A valid form is saved in one configuration
// write (a new password as its hash), then the cron file is rewritten for the
// saved or, when the form gave none, the stored interval. Always redirects to
// /settings. Store failures propagate.
ActionResult save_settings(const AdminContext& ctx, const Form& form, const CronUpdater& update_cron);

// The variables of the settings page. cfg is the configuration without the
// stored passphrases, password and collector API key (their fields start
// empty; has_<key> tells whether one is stored); the two switches are given
// as booleans for the true/false choices. collector_key is the key this
// device accepts in collector mode (empty otherwise); eth_ip the wired
// address, when there is one.
nlohmann::json settings_page_view(const ConfigMap& cfg, bool demo_mode, bool collector_mode,
                                  const std::string& collector_key, const std::optional<std::string>& eth_ip);

// /run-now: starts the monitor program of the program directory without
// waiting for it and redirects to /. Throws std::runtime_error when the
// program cannot be started (the request then fails with HTTP 500).
ActionResult run_now(const AdminContext& ctx, DetachedStarter& starter);

// /clear-results: deletes every result and system stat row when the field
// confirm is exactly "yes". Store failures propagate.
ActionResult clear_results_action(const AdminContext& ctx, const Form& form);

}  // namespace wexo
