/*
 * Serves the logged-in HTML pages (dashboard, graphs, logs and spectrum), each given the
 * configuration without its secret entries as cfg. The dashboard fetches the per-band summary for
 * the chosen window and turns each row into a card of formatted averages and failure counts. The
 * dashboard and the graphs page both offer the fixed time windows through window_choices, and the
 * graphs page also offers a band choice.
 */
#include <fmt/format.h>

#include "routes.h"
#include "web/templates.h"

namespace wexo {

using web::Access;
using web::Request;
using web::Response;

namespace {

// The time windows the pages offer, in hours.
const std::pair<int64_t, const char*> WINDOWS[] = {
    {1, "1 h"}, {6, "6 h"}, {24, "24 h"}, {168, "7 days"}, {720, "30 days"}};

// Marks the offered window equal to hours as selected. A value not in the list, e.g. 48, is
// appended as "48 h" and selected, so the current choice is always shown.
nlohmann::json window_choices(int64_t hours) {
  nlohmann::json out = nlohmann::json::array();
  bool known = false;
  for (const auto& [h, label] : WINDOWS) {
    out.push_back({{"hours", h}, {"label", label}, {"selected", h == hours}});
    known = known || h == hours;
  }
  if (!known) out.push_back({{"hours", hours}, {"label", fmt::format("{} h", hours)}, {"selected", true}});
  return out;
}

// A figure for a card: one decimal and its unit, or a dash when absent.
std::string figure(const nlohmann::json& v, const char* unit) {
  // A value that is not a number, such as null, shows the dash; 12.345 with "ms" gives "12.3 ms".
  if (!v.is_number()) return "—";
  return fmt::format("{:.1f} {}", v.get<double>(), unit);
}

nlohmann::json summary_cards(const std::vector<Record>& summary) {
  nlohmann::json cards = nlohmann::json::array();
  for (const auto& row : summary) {
    int64_t total = row.value("total", int64_t{0});
    // A failure count that is not a number counts as 0; a card is healthy only when both the
    // gateway and the DNS failure counts are 0.
    int64_t gw_fails = row["gw_fails"].is_number() ? row["gw_fails"].get<int64_t>() : 0;
    int64_t dns_fails = row["dns_fails"].is_number() ? row["dns_fails"].get<int64_t>() : 0;
    cards.push_back({
        {"band", row.value("band", "")},
        {"total", total},
        {"ping_gw", figure(row["avg_ping_gw"], "ms")},
        {"ping_ext", figure(row["avg_ping_ext"], "ms")},
        {"dl", figure(row["avg_dl"], "Mbit/s")},
        {"ul", figure(row["avg_ul"], "Mbit/s")},
        {"dns", figure(row["avg_dns"], "ms")},
        {"curl", figure(row["avg_curl"], "ms")},
        {"gw_fails", gw_fails},
        {"dns_fails", dns_fails},
        {"healthy", gw_fails == 0 && dns_fails == 0},
    });
  }
  return cards;
}

void dashboard(AppContext& ctx, Request& req, Response& res) {
  int64_t hours = web::whole_query(req, "hours", 24);
  auto summary = ctx.store.fetch_summary(hours);
  nlohmann::json vars = {{"cfg", page_config(ctx)},    {"summary", summary}, {"cards", summary_cards(summary)},
                         {"no_rows", summary.empty()}, {"hours", hours},     {"windows", window_choices(hours)}};
  web::render(ctx, req, res, "index.html", vars);
}

void graphs(AppContext& ctx, Request& req, Response& res) {
  int64_t hours = web::whole_query(req, "hours", 24);
  std::string band = req.query_param("band").value_or("all");
  // An empty band query falls back to "all" like a missing one; a band other than the three
  // offered is kept as given, and then no entry is selected.
  if (band.empty()) band = "all";
  nlohmann::json bands = nlohmann::json::array();
  for (const char* b : {"all", "2.4GHz", "5GHz"})
    bands.push_back({{"value", b}, {"label", std::string(b) == "all" ? "Both bands" : b}, {"selected", band == b}});
  nlohmann::json vars = {{"cfg", page_config(ctx)},
                         {"hours", hours},
                         {"band", band},
                         {"windows", window_choices(hours)},
                         {"bands", bands}};
  web::render(ctx, req, res, "graphs.html", vars);
}

void logs(AppContext& ctx, Request& req, Response& res) {
  web::render(ctx, req, res, "logs.html", {{"cfg", page_config(ctx)}, {"log_path", ctx.log_path}});
}

void spectrum(AppContext& ctx, Request& req, Response& res) {
  web::render(ctx, req, res, "spectrum.html", {{"cfg", page_config(ctx)}});
}

}  // namespace

// Copies every config entry except auth_pass, pass_24, pass_5 and collector_api_key, so those
// values are not handed to templates through cfg.
nlohmann::json page_config(const AppContext& ctx) {
  nlohmann::json cfg = nlohmann::json::object();
  for (const auto& [k, v] : ctx.store.get_config())
    if (k != "auth_pass" && k != "pass_24" && k != "pass_5" && k != "collector_api_key") cfg[k] = v;
  return cfg;
}

// All four pages require a login.
void register_dashboard_routes(web::Router& router) {
  router.add("GET", "/", Access::login, dashboard);
  router.add("GET", "/graphs", Access::login, graphs);
  router.add("GET", "/logs", Access::login, logs);
  router.add("GET", "/spectrum", Access::login, spectrum);
}

}  // namespace wexo
