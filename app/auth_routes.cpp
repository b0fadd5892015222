/*
 * Handles logging in and out, and the check of the next parameter that decides where a successful
 * login redirects. In demo mode every visit to the login page is logged in at once with
 * log_in(false). Otherwise a POST compares the trimmed user with auth_user (default "admin") and
 * checks the password with verify_password against auth_pass (default from settings()). A failed
 * check re-renders the form with an error flash.
 */
#include "identity.h"
#include "password.h"
#include "routes.h"
#include "settings.h"
#include "web/templates.h"

namespace wexo {

using web::Access;
using web::Request;
using web::Response;

namespace {

const char* NO_STORE = "no-store, no-cache, must-revalidate";

void login(AppContext& ctx, Request& req, Response& res) {
  if (ctx.demo_mode) {
    req.session.log_in(false);
    res.redirect(next_target(req));
    return;
  }
  if (req.method == "POST") {
    std::string user = trim(req.form_field("username").value_or(""));
    std::string pass = trim(req.form_field("password").value_or(""));
    auto cfg = ctx.store.get_config();
    if (user == config_value(cfg, "auth_user", "admin") &&
        verify_password(pass, config_value(cfg, "auth_pass", settings().default_password))) {
      req.session.log_in(true);
      res.redirect(next_target(req));
      res.set_header("Cache-Control", NO_STORE);
      return;
    }
    req.session.flash("error", "Invalid username or password.");
  }
  web::render(ctx, req, res, "login.html");
  res.set_header("Cache-Control", NO_STORE);
}

void logout(AppContext&, Request& req, Response& res) {
  req.session.clear();
  res.redirect("/login");
}

}  // namespace

std::string next_target(const Request& req) {
  auto next = req.query_param("next");
  // next must begin with a single '/'; a leading "//" or "/\" is read by browsers as a reference
  // to another host, so both fall back to "/".
  if (!next || next->size() < 1 || (*next)[0] != '/') return "/";
  if (next->size() > 1 && ((*next)[1] == '/' || (*next)[1] == '\\')) return "/";
  std::string out;
  for (unsigned char c : *next) {
    // Control characters, DEL and backslash reject the whole value; bytes from 0x80 up, spaces and
    // double quotes are percent-encoded, e.g. byte 0xC3 becomes "%C3".
    if (c < 0x20 || c == 0x7f || c == '\\') return "/";
    if (c >= 0x80 || c == ' ' || c == '"') {
      static const char* hex = "0123456789ABCDEF";
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void register_auth_routes(web::Router& router) {
  router.add("GET", "/login", Access::open, login);
  router.add("POST", "/login", Access::open, login);
  router.add("GET", "/logout", Access::open, logout);
}

}  // namespace wexo
