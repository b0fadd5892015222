/*
 * Keeps a browser session in a signed cookie: a JSON object of data plus a persistent flag and a
 * modified flag. Every mutator sets modified_, so the server writes the cookie back, while restore
 * clears it. Encoding produces base64(payload) + "." + base64(HMAC-SHA256 of that text with key).
 * Decoding checks the MAC before parsing and rejects an expired payload. Any decode failure gives
 * an empty session, not an error.
 */
#include "session.h"

#include "crypto.h"

namespace wexo::web {

bool Session::logged_in() const {
  auto it = data_.find("logged_in");
  // Only a JSON true counts; a string "true" or the number 1 does not.
  return it != data_.end() && it->is_boolean() && it->get<bool>();
}

void Session::log_in(bool persistent) {
  data_["logged_in"] = true;
  // A login that is not persistent leaves an already persistent cookie so.
  persistent_ = persistent_ || persistent;
  modified_ = true;
}

void Session::clear() {
  data_ = nlohmann::json::object();
  persistent_ = false;
  modified_ = true;
}

void Session::flash(const std::string& category, const std::string& message) {
  // operator[] creates a null entry, which push_back turns into an array; each flash is stored as
  // a two-element array of category and message.
  data_["_flashes"].push_back({category, message});
  modified_ = true;
}

std::vector<Flash> Session::take_flashes() {
  std::vector<Flash> out;
  auto it = data_.find("_flashes");
  if (it == data_.end()) return out;
  // Malformed entries are dropped silently, yet the whole key is removed and the session is marked
  // modified.
  if (it->is_array())
    for (const auto& f : *it)
      if (f.is_array() && f.size() == 2 && f[0].is_string() && f[1].is_string())
        out.push_back({f[0].get<std::string>(), f[1].get<std::string>()});
  data_.erase(it);
  modified_ = true;
  return out;
}

void Session::set(const std::string& key, nlohmann::json value) {
  data_[key] = std::move(value);
  modified_ = true;
}

nlohmann::json Session::get(const std::string& key) const {
  auto it = data_.find(key);
  // An absent key gives JSON null.
  return it == data_.end() ? nlohmann::json() : *it;
}

void Session::restore(nlohmann::json data, bool persistent) {
  data_ = std::move(data);
  persistent_ = persistent;
  modified_ = false;
}

std::string encode_session(const Session& session, const std::string& key, int64_t now) {
  // exp is set afresh at every encode, so each time the cookie is rewritten its lifetime starts
  // again from now.
  nlohmann::json payload = {{"d", session.data()}, {"p", session.persistent()}, {"exp", now + SESSION_LIFETIME_S}};
  std::string body = base64_encode(payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), true);
  return body + "." + base64_encode(hmac_sha256(key, body), true);
}

Session decode_session(const std::string& cookie_value, const std::string& key, int64_t now) {
  Session session;
  auto dot = cookie_value.find('.');
  // A cookie without '.' or longer than 8192 characters yields an empty session without further
  // work.
  if (dot == std::string::npos || cookie_value.size() > 8192) return session;
  std::string body = cookie_value.substr(0, dot);
  auto mac = base64_decode(cookie_value.substr(dot + 1));
  // The MAC covers the still-encoded body and is checked with constant_time_equal before anything
  // is decoded or parsed.
  if (!mac || !constant_time_equal(*mac, hmac_sha256(key, body))) return session;
  auto raw = base64_decode(body);
  if (!raw) return session;
  // With exceptions off, bad JSON gives a discarded value, which is not an object and is rejected
  // on the next line.
  auto payload = nlohmann::json::parse(*raw, nullptr, false);
  if (!payload.is_object() || !payload.contains("d") || !payload["d"].is_object()) return session;
  // exp must be an integer not below now, so a cookie with exp equal to now is still accepted.
  if (!payload.contains("exp") || !payload["exp"].is_number_integer() || payload["exp"].get<int64_t>() < now)
    return session;
  session.restore(payload["d"], payload.value("p", false));
  return session;
}

std::string cookie_value(const std::string& cookie_header, const std::string& name) {
  size_t pos = 0;
  while (pos < cookie_header.size()) {
    // Pairs are split on ';' and leading spaces are stripped; the first pair whose name matches
    // exactly wins, so "a=1; sid=xyz" with name sid gives "xyz". An absent cookie and an empty
    // value both give "".
    size_t end = cookie_header.find(';', pos);
    if (end == std::string::npos) end = cookie_header.size();
    std::string part = cookie_header.substr(pos, end - pos);
    size_t start = part.find_first_not_of(' ');
    if (start != std::string::npos) part = part.substr(start);
    auto eq = part.find('=');
    if (eq != std::string::npos && part.substr(0, eq) == name) return part.substr(eq + 1);
    pos = end + 1;
  }
  return "";
}

std::string set_cookie_header(const Session& session, const std::string& key, int64_t now) {
  const std::string attrs = "; Path=/; HttpOnly; SameSite=Lax";
  // An empty session produces a cookie with Max-Age=0, which tells the browser to delete it.
  if (session.empty()) return std::string(SESSION_COOKIE) + "=" + attrs + "; Max-Age=0";
  std::string value = std::string(SESSION_COOKIE) + "=" + encode_session(session, key, now) + attrs;
  // A non-persistent session gets no Max-Age, so the browser drops it when it closes, while exp
  // still limits it on the server.
  if (session.persistent()) value += "; Max-Age=" + std::to_string(SESSION_LIFETIME_S);
  return value;
}

}  // namespace wexo::web
