#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace wexo::web {

// One flash message: a category ("error", "success", "info") and its text.
struct Flash {
  std::string category;
  std::string message;
};

// The session of one browser. It travels in a cookie signed with the
// console's key, so the server keeps no session state between requests.
class Session {
 public:
  bool logged_in() const;
  // Marks the browser as logged in. persistent: the cookie outlives the
  // browser session (the login form); otherwise it lasts until the browser
  // closes (setup completion, demo mode), unless it was persistent already.
  void log_in(bool persistent);
  // Forgets everything, pending flash messages included.
  void clear();

  // Queues a one-shot message for the next rendered page.
  void flash(const std::string& category, const std::string& message);
  // The queued messages, removed from the session.
  std::vector<Flash> take_flashes();

  // Other values (later pages store e.g. "username").
  void set(const std::string& key, nlohmann::json value);
  nlohmann::json get(const std::string& key) const;

  bool persistent() const { return persistent_; }
  // True once anything was changed, so the answer must carry a new cookie.
  bool modified() const { return modified_; }
  bool empty() const { return data_.empty(); }

  const nlohmann::json& data() const { return data_; }
  // Used by the cookie decoder only.
  void restore(nlohmann::json data, bool persistent);

 private:
  nlohmann::json data_ = nlohmann::json::object();
  bool persistent_ = false;
  bool modified_ = false;
};

inline constexpr const char* SESSION_COOKIE = "wexo_session";
// How long a signed cookie is honoured, persistent or not: 31 days.
inline constexpr int64_t SESSION_LIFETIME_S = 31 * 24 * 3600;

// The cookie value: base64url(JSON payload) "." base64url(HMAC-SHA256 of the
// first part under key). The payload carries its own expiry.
std::string encode_session(const Session& session, const std::string& key, int64_t now);

// The session of a cookie value; an anonymous session when the value is
// malformed, its signature does not match, or it has expired.
Session decode_session(const std::string& cookie_value, const std::string& key, int64_t now);

// The value of cookie name in a Cookie request header; empty when absent.
std::string cookie_value(const std::string& cookie_header, const std::string& name);

// The Set-Cookie header value that stores session (or deletes the cookie
// when the session is empty).
std::string set_cookie_header(const Session& session, const std::string& key, int64_t now);

}  // namespace wexo::web
