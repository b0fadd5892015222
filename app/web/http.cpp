/*
 * Implements the console's Request and Response helpers, strict parsing of whole numbers from
 * query values, and percent-encoding for URLs. Query and form lookups share one helper over their
 * multimaps. The Response helpers overwrite status, headers or body in place, and handlers call
 * them before the frame copies the Response out.
 */
#include "http.h"

#include <cctype>
#include <stdexcept>

namespace wexo::web {

namespace {
std::optional<std::string> first(const Params& params, const std::string& name) {
  auto it = params.find(name);
  // An absent name gives nullopt, while a name present with an empty value gives an empty string.
  if (it == params.end()) return std::nullopt;
  return it->second;
}
}  // namespace

std::optional<std::string> Request::query_param(const std::string& name) const { return first(query, name); }
std::optional<std::string> Request::form_field(const std::string& name) const { return first(form, name); }

std::string Request::header(const std::string& name) const {
  auto it = headers.find(name);
  // An absent header and an empty one both give "", so callers cannot tell them apart.
  return it == headers.end() ? "" : it->second;
}

void Response::redirect(const std::string& location) {
  status = 302;
  set_header("Location", location);
  // The body is cleared so that a page written earlier is not sent along with the 302.
  body.clear();
}

void Response::json(const nlohmann::json& value) {
  content_type = "application/json";
  // Replace rather than throw on bytes that are not UTF-8 (a network name
  // read from the air can hold anything).
  body = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void Response::set_header(const std::string& name, const std::string& value) {
  // Erasing first leaves exactly one value per name in the multimap, replacing any earlier ones.
  headers.erase(name);
  headers.emplace(name, value);
}

// Blanks are trimmed, then an optional sign and at least one digit are required: "  -42 " gives
// -42, while "+", "" and "1 2" all throw invalid_argument.
int64_t parse_whole(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  size_t i = b;
  bool negative = false;
  if (i < e && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == e) throw std::invalid_argument("not a whole number: '" + text + "'");
  int64_t value = 0;
  for (; i < e; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') throw std::invalid_argument("not a whole number: '" + text + "'");
    // The check runs before each step, so value*10+9 always fits. Once the value passes
    // (INT64_MAX-9)/10 the next digit throws out_of_range, so accepted numbers stop a little short
    // of INT64_MAX.
    if (value > (INT64_MAX - 9) / 10) throw std::out_of_range("number too large: '" + text + "'");
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

int64_t whole_query(const Request& req, const std::string& name, int64_t fallback) {
  auto v = req.query_param(name);
  return v ? parse_whole(*v) : fallback;
}

std::string url_encode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // Kept characters pass through unchanged; '/' is kept so a path such as the one in
    // /login?next= stays readable.
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // Each other byte becomes '%' followed by its high and low nibble in upper-case hex: a space
      // gives %20 and '?' gives %3F.
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace wexo::web
