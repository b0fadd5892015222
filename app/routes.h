#pragma once

#include <cstdint>
#include <istream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app_context.h"
#include "web/router.h"

namespace wexo {

// Each console area registers its routes on the router. Later areas register
// after earlier ones and may replace a route laid out before them.
void register_static_routes(web::Router& router);
void register_auth_routes(web::Router& router);
void register_setup_routes(web::Router& router);
void register_dashboard_routes(web::Router& router);
void register_data_api(web::Router& router);
// Settings, system page, power and service actions.
void register_admin_routes(web::Router& router);
// Pages of areas still to come, each saying what it will offer.
void register_later_routes(web::Router& router);

// Every route of the console.
web::Router build_router();

// The configuration as pages may see it: secrets (the console password, the
// Wi-Fi passphrases, API keys) are left out.
nlohmann::json page_config(const AppContext& ctx);

// The login target of a `next` value: a path on this console ('/' first,
// second character neither '/' nor '\'), else "/". Values holding control
// characters or backslashes are refused too, since browsers drop or turn
// them into '/' and would leave the console.
std::string next_target(const web::Request& req);

// The last count lines of a text stream, each with its line feed (the last
// line may lack one); empty when count is 0 or below.
std::vector<std::string> tail_lines(std::istream& in, int64_t count);

}  // namespace wexo
