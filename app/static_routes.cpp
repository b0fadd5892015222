#include <algorithm>
#include <cctype>

#include "env.h"
#include "paths.h"
#include "routes.h"

namespace wexo {

using web::Access;
using web::Request;
using web::Response;

namespace {

const char* content_type_of(const std::string& name) {
  auto dot = name.rfind('.');
  // The text after the last dot: "app.min.js" gives "js", a name without a dot gives "" and so
  // application/octet-stream. Matching is case-sensitive, so "LOGO.PNG" is served as octet-stream.
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "js") return "application/javascript; charset=utf-8";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "ico") return "image/x-icon";
  if (ext == "json") return "application/json";
  return "application/octet-stream";
}

// A plain file name: no directories, no hidden files.
bool safe_name(const std::string& name) {
  // Only letters, digits, '.', '-' and '_' pass, so no '/' can leave the static directory; a
  // leading dot and names over 128 characters are refused.
  return !name.empty() && name[0] != '.' && name.size() <= 128 && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
  });
}

void static_file(AppContext& ctx, Request& req, Response& res) {
  const std::string& name = req.path_params["file"];
  // An unsafe name gets the same 404 as a missing file, without reading the disk.
  auto content = safe_name(name) ? read_file(join_path(ctx.static_dir(), name)) : std::nullopt;
  if (!content) {
    res.status = 404;
    res.body = "<!doctype html><meta charset=\"utf-8\"><title>Not Found</title><h1>Not Found</h1>";
    return;
  }
  res.body = std::move(*content);
  res.content_type = content_type_of(name);
  // Browsers may reuse a file for 300 seconds.
  res.set_header("Cache-Control", "public, max-age=300");
}

}  // namespace

void register_static_routes(web::Router& router) { router.add("GET", "/static/<file>", Access::open, static_file); }

web::Router build_router() {
  web::Router router;
  register_static_routes(router);
  register_auth_routes(router);
  register_setup_routes(router);
  register_dashboard_routes(router);
  register_data_api(router);
  register_later_routes(router);
  register_admin_routes(router);
  return router;
}

}  // namespace wexo
