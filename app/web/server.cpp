/*
 * Connects httplib to the console. Each connection runs on its own detached thread under a cap,
 * each httplib request is converted into a Request with the session decoded from its cookie, and
 * one catch-all handler per method dispatches through Router and writes back headers, the session
 * cookie and the body. running_ is shared under mutex_: enqueue blocks the accepting thread at the
 * cap, and each finishing thread decrements the count and wakes both enqueue and shutdown.
 */
#include "server.h"

#include <thread>

#include "logging.h"

namespace wexo::web {

void ThreadPerConnection::enqueue(std::function<void()> fn) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Blocks the accepting thread while max_ connections are running, until a finishing thread
    // notifies.
    changed_.wait(lock, [this] { return running_ < max_; });
    ++running_;
  }
  // The thread uses the queue's mutex and counter, so the queue must stay alive until shutdown has
  // returned.
  std::thread([this, fn = std::move(fn)] {
    try {
      fn();
    } catch (...) {
      // httplib reports handler failures itself; nothing may escape a thread.
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // The count drops even when fn threw, so a failing connection never holds a slot forever.
    --running_;
    changed_.notify_all();
  }).detach();
}

void ThreadPerConnection::shutdown() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Only waits; it does not stop further enqueue calls.
  changed_.wait(lock, [this] { return running_ == 0; });
}

namespace {

bool is_form(const httplib::Request& raw) {
  // A prefix test, so a Content-Type with parameters such as "; charset=utf-8" still counts as a
  // form.
  return raw.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0;
}

void parse_query(const std::string& text, Params& out) {
  httplib::Params parsed;
  // Repeated names are all kept, because Params is a multimap.
  httplib::detail::parse_query_text(text, parsed);
  for (auto& [k, v] : parsed) out.emplace(k, v);
}

}  // namespace

Request to_request(const httplib::Request& raw, const std::string& key, int64_t now) {
  Request req;
  req.method = raw.method;
  req.path = raw.path;
  req.headers = raw.headers;
  req.body = raw.body;
  auto q = raw.target.find('?');
  // The query comes from raw.target after '?', while req.path stays without it.
  if (q != std::string::npos) parse_query(raw.target.substr(q + 1), req.query);
  if (is_form(raw)) parse_query(raw.body, req.form);
  for (const auto& [name, part] : raw.files) {
    // Multipart parts without a file name become ordinary form fields; parts with a file name go
    // to files.
    if (part.filename.empty())
      req.form.emplace(name, part.content);
    else
      req.files.emplace(name, part);
  }
  std::string cookie = cookie_value(raw.get_header_value("Cookie"), SESSION_COOKIE);
  // Without the cookie the session stays empty; decode_session returns an empty session for a bad
  // cookie.
  if (!cookie.empty()) req.session = decode_session(cookie, key, now);
  return req;
}

void configure_server(httplib::Server& server, AppContext& ctx, const Router& router) {
  server.new_task_queue = [] { return new ThreadPerConnection(MAX_CONNECTION_THREADS); };
  // Headers and body go out in separate writes; without this, Nagle's
  // algorithm and the client's delayed ACK hold every small answer ~40 ms.
  server.set_tcp_nodelay(true);
  // A connection serves at most 100 requests and closes after 5 s idle; reads and writes each time
  // out after 30 s.
  server.set_keep_alive_max_count(100);
  server.set_keep_alive_timeout(5);
  server.set_read_timeout(30, 0);
  server.set_write_timeout(30, 0);
  // Larger bodies are refused by httplib before the handler runs.
  server.set_payload_max_length(MAX_BODY_BYTES);

  // ctx and router are captured by reference, so both must outlive the server.
  auto handle = [&ctx, &router](const httplib::Request& raw, httplib::Response& out) {
    int64_t now = ctx.env.now();
    Request req = to_request(raw, ctx.secret_key, now);
    Response res = router.dispatch(ctx, req);
    out.status = res.status;
    for (const auto& [k, v] : res.headers) out.set_header(k, v);
    // A failed request changes nothing in the browser's session.
    // An empty session needs a cookie only to delete one the browser holds.
    bool had_cookie = !cookie_value(raw.get_header_value("Cookie"), SESSION_COOKIE).empty();
    // The cookie is written only when the session changed and the request did not fail with 500.
    // Clearing the session of a browser that sent a cookie writes a Max-Age=0 cookie that deletes
    // it.
    if (req.session.modified() && res.status != 500 && (had_cookie || !req.session.empty()))
      out.set_header("Set-Cookie", set_cookie_header(req.session, ctx.secret_key, now));
    out.set_header("X-Content-Type-Options", "nosniff");
    out.set_header("X-Frame-Options", "DENY");
    // An empty body is set only for status 200, so a redirect carries no content.
    if (!res.body.empty() || res.status == 200) out.set_content(res.body, res.content_type.c_str());
  };
  // This pattern matches every path, so all routing, including 404 and 405, is left to Router.
  const char* any = "/.*";
  server.Get(any, handle);
  server.Post(any, handle);
  server.Put(any, handle);
  server.Delete(any, handle);
  server.Patch(any, handle);
  server.Options(any, handle);

  // Catches what escapes handle itself, such as an error in to_request, since dispatch already
  // catches the handler's own failures.
  server.set_exception_handler([](const httplib::Request& raw, httplib::Response& out, std::exception_ptr ep) {
    std::string what = "unknown failure";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    main_log().warn("{} {} failed: {}", raw.method, raw.path, what);
    Response res;
    internal_error(res);
    out.status = 500;
    out.set_content(res.body, res.content_type.c_str());
  });
}

}  // namespace wexo::web
