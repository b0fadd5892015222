/*
 * Matches request paths against the registered patterns and runs the checks documented in router.h
 * before a handler, turning anything thrown into the generic 500 page. A pattern and a path are
 * split into segments, and <name> segments capture one value each. Routes are searched in
 * registration order: the first whose pattern and method fit is used, and the methods of every
 * route whose pattern fits form the Allow header of a 405. add and dispatch share only routes_,
 * and dispatch never changes it.
 */
#include "router.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "logging.h"
#include "provisioning.h"
#include "text_scan.h"

namespace wexo::web {

namespace {

// The first character, a '/', is skipped before splitting: "/a/b" gives [a, b], "/" gives [""],
// "/a/" gives [a, ""], and "" gives no segments.
std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> parts;
  size_t pos = 1;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    parts.push_back(path.substr(pos, end - pos));
    pos = end + 1;
  }
  return parts;
}

bool match(const std::string& pattern, const std::string& path, std::map<std::string, std::string>& params) {
  // Equal strings match at once, which also lets a pattern without placeholders skip splitting.
  if (pattern == path) return true;
  auto want = split_path(pattern);
  auto have = split_path(path);
  // Segment counts must agree, so "/ap/<name>" matches "/ap/home" with name=home but not
  // "/ap/home/x".
  if (want.size() != have.size()) return false;
  std::map<std::string, std::string> found;
  for (size_t i = 0; i < want.size(); ++i) {
    const auto& w = want[i];
    // "<>" is too short to be a placeholder and is compared literally.
    if (w.size() > 2 && w.front() == '<' && w.back() == '>') {
      if (have[i].empty()) return false;
      found[w.substr(1, w.size() - 2)] = have[i];
    } else if (w != have[i]) {
      return false;
    }
  }
  // params is replaced only on success, so a failed match leaves the caller's map untouched.
  params = std::move(found);
  return true;
}

// The host[:port] of an absolute URL ("https://a.example:8080/x" gives
// "a.example:8080"); empty when it has none.
std::string url_authority(const std::string& url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return "";
  size_t start = scheme_end + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  auto at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  return to_lower(authority);
}

bool is_unsafe_method(const std::string& m) { return m == "POST" || m == "PUT" || m == "DELETE" || m == "PATCH"; }

// Other probes post their results with an API key and no browser involved.
bool csrf_exempt(const std::string& path) { return path == "/api/ingest" || path == "/collector/ingest"; }

void plain_page(Response& res, int status, const std::string& title) {
  res.status = status;
  res.content_type = "text/html; charset=utf-8";
  res.body = "<!doctype html><meta charset=\"utf-8\"><title>" + title + "</title><h1>" + title + "</h1>";
}

}  // namespace

bool same_origin(const Request& req) {
  if (!is_unsafe_method(req.method)) return true;
  std::string source = req.header("Origin");
  if (source.empty()) source = req.header("Referer");
  // A request with neither an Origin nor a Referer header is let through.
  if (source.empty()) return true;
  std::string host = to_lower(req.header("Host"));
  // The comparison includes the port, and an empty Host never matches.
  return !host.empty() && url_authority(source) == host;
}

void internal_error(Response& res) {
  res.headers.clear();
  plain_page(res, 500, "Internal Server Error");
}

void Router::add(const std::string& method, const std::string& pattern, Access access, Handler handler) {
  // A replaced route keeps its original place in routes_, so its matching priority stays the same.
  for (auto& r : routes_)
    if (r.method == method && r.pattern == pattern) {
      r.access = access;
      r.handler = std::move(handler);
      return;
    }
  routes_.push_back({method, pattern, access, std::move(handler)});
}

Response Router::dispatch(AppContext& ctx, Request& req) const {
  Response res;
  try {
    if (!csrf_exempt(req.path) && !same_origin(req)) {
      plain_page(res, 403, "Forbidden");
      return res;
    }
    if (!gate_open_path(req.path) && !is_provisioned(ctx)) {
      res.redirect("/setup");
      return res;
    }
    const Route* route = nullptr;
    std::string allowed;
    std::map<std::string, std::string> params;
    for (const auto& r : routes_) {
      std::map<std::string, std::string> p;
      if (!match(r.pattern, req.path, p)) continue;
      // HEAD is served by the GET route of the same pattern.
      bool method_ok = r.method == req.method || (r.method == "GET" && req.method == "HEAD");
      if (method_ok && !route) {
        route = &r;
        params = std::move(p);
      }
      // Each matching route's method is added once, in order of first appearance, for the Allow
      // header.
      if (allowed.find(r.method) == std::string::npos) allowed += (allowed.empty() ? "" : ", ") + r.method;
    }
    if (!route) {
      if (allowed.empty()) {
        plain_page(res, 404, "Not Found");
      } else {
        plain_page(res, 405, "Method Not Allowed");
        res.set_header("Allow", allowed);
      }
      return res;
    }
    bool needs_login =
        route->access == Access::login || (route->access == Access::setup_time && provisioned_flag_exists(ctx));
    if (needs_login && !req.session.logged_in()) {
      // Only the path is kept for next, because req.path excludes the query string.
      res.redirect("/login?next=" + url_encode(req.path));
      return res;
    }
    // Captured segments reach the request only once a route has been chosen and its access rule
    // has passed.
    req.path_params = std::move(params);
    route->handler(ctx, req, res);
  } catch (const std::exception& e) {
    main_log().warn("{} {} failed: {}", req.method, req.path, e.what());
    // internal_error also clears any headers a handler set before it threw.
    internal_error(res);
  } catch (...) {
    main_log().warn("{} {} failed", req.method, req.path);
    internal_error(res);
  }
  return res;
}

}  // namespace wexo::web
