/*
 * Renders a named template file with page variables held as JSON, then wraps the result in the
 * shared layout. render first adds the context values, the flash messages taken from the session,
 * a navigation marker and a title from the PAGES table. to_data then turns the JSON into mustache
 * data, recursively, and add_filters attaches the datetimeformat lambda to the result. render_with
 * parses and renders each text and throws, naming the template, on any error. render_text follows
 * the same path for a bare text, without the layout or the context values.
 */
#include "templates.h"

#include <cmath>
#include <ctime>
#include <kainjow/mustache.hpp>
#include <stdexcept>

#include "identity.h"
#include "paths.h"

namespace wexo::web {

namespace mst = kainjow::mustache;

namespace {

std::string number_text(const nlohmann::json& v) {
  if (v.is_number_integer() || v.is_number_unsigned()) return v.dump();
  double d = v.get<double>();
  // A whole double below 1e15 in magnitude prints as an integer, so 42.0 shows "42" and not
  // "42.0". The bound keeps the cast inside int64_t; fractional or larger values keep the JSON
  // form, so 2.5 stays "2.5".
  if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) return std::to_string(static_cast<int64_t>(d));
  return v.dump();
}

mst::data to_data(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::object: {
      mst::data obj{mst::data::type::object};
      for (auto it = v.begin(); it != v.end(); ++it) obj.set(it.key(), to_data(it.value()));
      return obj;
    }
    case nlohmann::json::value_t::array: {
      mst::data list{mst::data::type::list};
      for (const auto& item : v) list.push_back(to_data(item));
      return list;
    }
    case nlohmann::json::value_t::string:
      // An empty text renders as nothing and, as a section, counts as false,
      // so {{#error}}...{{/error}} shows only a real message.
      if (v.get_ref<const std::string&>().empty()) return mst::data{false};
      return mst::data{v.get<std::string>()};
    case nlohmann::json::value_t::boolean: return mst::data{v.get<bool>()};
    case nlohmann::json::value_t::null: return mst::data{false};
    // Integers, unsigned values and floats all become text here. Unlike null and empty text, a
    // number is never turned into false.
    default: return mst::data{number_text(v)};
  }
}

// A template that cannot be read throws instead of rendering an empty page.
std::string load_template(const AppContext& ctx, const std::string& name) {
  auto text = read_file(join_path(ctx.templates_dir(), name));
  if (!text) throw std::runtime_error("template missing: " + name);
  return *text;
}

std::string render_with(const std::string& text, mst::data& data, const std::string& name) {
  mst::mustache tmpl{text};
  if (!tmpl.is_valid()) throw std::runtime_error("template " + name + ": " + tmpl.error_message());
  std::string out = tmpl.render(data);
  // Validity is checked again after rendering, since the same object can report an error found
  // while rendering. Either failure throws with the template name.
  if (!tmpl.is_valid()) throw std::runtime_error("template " + name + ": " + tmpl.error_message());
  return out;
}

void add_filters(mst::data& data) {
  // The lambda gets the raw section text. Rendering it expands the inner tag, such as {{ts}}, to
  // its value; trimming drops the whitespace around the tag so the number parses.
  data.set("datetimeformat", mst::lambda2{[](const std::string& text, const mst::renderer& render) {
             // The inner tags escape their own values; a date holds no markup.
             return datetimeformat(trim(render(text)));
           }});
}

// Maps an exact template file name to its default title and to whether it uses the narrow layout.
struct PageInfo {
  const char* name;
  const char* title;
  bool narrow;  // a single-column form page
};
const PageInfo PAGES[] = {
    {"login.html", "Sign in", true},
    {"setup.html", "Setup", true},
    {"setup_complete.html", "Setup complete", true},
    {"eula.html", "Licence agreement", false},
    {"oss.html", "Open-source notices", false},
    {"index.html", "Dashboard", false},
    {"graphs.html", "Graphs", false},
    {"logs.html", "Log", false},
    {"spectrum.html", "Spectrum", false},
    {"settings.html", "Settings", false},
    {"system.html", "System", false},
    {"update.html", "Update", false},
    {"support.html", "Support", false},
    {"collector.html", "Collector", false},
    {"collector_device.html", "Probe", false},
};

}  // namespace

std::string datetimeformat(int64_t unix_seconds) {
  static const char* months[] = {"January", "February", "March",     "April",   "May",      "June",
                                 "July",    "August",   "September", "October", "November", "December"};
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  // If the time cannot be converted, the bare seconds come back as digits. Otherwise tm_mon (0 to
  // 11) indexes months, and tm_year counts from 1900, so 125 prints 2025.
  if (!localtime_r(&t, &tm)) return std::to_string(unix_seconds);
  return std::to_string(tm.tm_mday) + " " + months[tm.tm_mon] + " " + std::to_string(tm.tm_year + 1900);
}

std::string datetimeformat(const std::string& unix_seconds) {
  try {
    size_t used = 0;
    double v = std::stod(unix_seconds, &used);
    // stod must consume the whole text, so "12abc" comes back unchanged. The 1e13 bound keeps the
    // cast in range. A fraction is cut, so "100.9" formats as second 100. Text that is not a
    // number, or is out of double range, throws and is returned as it is.
    if (used != unix_seconds.size() || !std::isfinite(v) || std::fabs(v) > 1e13) return unix_seconds;
    return datetimeformat(static_cast<int64_t>(std::trunc(v)));
  } catch (const std::exception&) {
    return unix_seconds;
  }
}

std::string render_text(const std::string& text, const nlohmann::json& vars) {
  // A non-object vars is replaced by an empty object, so the root can always take the filter.
  mst::data data = to_data(vars.is_object() ? vars : nlohmann::json::object());
  add_filters(data);
  return render_with(text, data, "(text)");
}

void render(AppContext& ctx, Request& req, Response& res, const std::string& name, nlohmann::json vars) {
  // These keys are written over any caller values with the same names.
  vars["version"] = ctx.version();
  vars["demo_mode"] = ctx.demo_mode;
  vars["collector_mode"] = ctx.collector_mode();
  vars["logged_in"] = req.session.logged_in();
  nlohmann::json flashes = nlohmann::json::array();
  // The flashes are taken from the session here, so they are removed whether or not the template
  // shows them.
  for (const auto& f : req.session.take_flashes())
    flashes.push_back({{"category", f.category}, {"message", f.message}});
  vars["flashes"] = flashes;
  // The layout marks the current section of the navigation: nav_index,
  // nav_graphs, ... (the template name without .html).
  vars["nav_" + name.substr(0, name.find('.'))] = true;
  for (const auto& page : PAGES)
    if (name == page.name) {
      // A title given by the caller wins, but narrow always comes from the table. Names missing
      // from PAGES get "Console" and no narrow key.
      if (!vars.contains("title")) vars["title"] = page.title;
      vars["narrow"] = page.narrow;
    }
  if (!vars.contains("title")) vars["title"] = "Console";

  mst::data data = to_data(vars);
  add_filters(data);
  std::string body = render_with(load_template(ctx, name), data, name);
  // body is added only after the page is rendered, so the page itself never sees it. The layout
  // reuses every other value.
  data.set("body", body);
  // res changes only after both renders succeed, so a throw leaves it as it was.
  res.status = 200;
  res.content_type = "text/html; charset=utf-8";
  res.body = render_with(load_template(ctx, "base.html"), data, "base.html");
}

}  // namespace wexo::web
