#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "app_context.h"
#include "http.h"

namespace wexo::web {

// Renders templates/<name> with vars, then the shared layout base.html with
// the page as its one unescaped value ({{{body}}}). Every other value is
// HTML-escaped. Besides vars, both receive the context values version,
// demo_mode and collector_mode, the queued flash messages (taken from the
// session) as flashes, and the datetimeformat filter, used as a section:
// {{#datetimeformat}}{{ts}}{{/datetimeformat}}. Sets res to the page.
// Throws when a template is missing or malformed.
void render(AppContext& ctx, Request& req, Response& res, const std::string& name,
            nlohmann::json vars = nlohmann::json::object());

// Renders a template text with vars (no layout, no context values).
std::string render_text(const std::string& text, const nlohmann::json& vars);

// "5 March 2025": day without a leading zero, English month, four-digit year,
// in the local time zone. Fractions are cut; text that is not a number gives
// the text unchanged.
std::string datetimeformat(const std::string& unix_seconds);
std::string datetimeformat(int64_t unix_seconds);

}  // namespace wexo::web
