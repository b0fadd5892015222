#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app_context.h"
#include "http.h"

namespace wexo::web {

// Who may call a route.
enum class Access {
  open,        // anybody
  login,       // a logged-in session (the login requirement)
  setup_time,  // anybody until .provisioned exists, then a logged-in session
  key,         // anybody; the handler checks an API key itself
};

using Handler = std::function<void(AppContext&, Request&, Response&)>;

// The console's routes and the rules that run before them, in this order:
//  1. a POST (or other unsafe method) whose Origin, or without it Referer,
//     names another host than Host is refused with 403, except for the
//     key-checked routes that other probes call;
//  2. the setup gate: while the device is not provisioned every path outside
//     the open list is redirected to /setup, unknown paths included;
//  3. a path no route knows is 404; a known path with another method is 405;
//  4. the route's access rule (a redirect to /login?next=<path> when it
//     needs a login the session lacks);
//  5. the handler. An exception it throws becomes a generic HTTP 500 for
//     this request only; the message is logged, never shown.
class Router {
 public:
  // Registers handler for method on pattern. A segment written <name>
  // matches one non-empty path segment, found in req.path_params[name].
  // Registering the same method and pattern again replaces the earlier
  // handler, so a later module can take over a route laid out before it.
  void add(const std::string& method, const std::string& pattern, Access access, Handler handler);

  Response dispatch(AppContext& ctx, Request& req) const;

 private:
  struct Route {
    std::string method;
    std::string pattern;
    Access access;
    Handler handler;
  };
  std::vector<Route> routes_;
};

// True when the request may change state from where it came: not a POST-like
// method, or no Origin/Referer, or one naming the Host of the request.
bool same_origin(const Request& req);

// The text shown for an uncaught failure.
void internal_error(Response& res);

}  // namespace wexo::web
