#pragma once

#include <httplib.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "session.h"

namespace wexo::web {

using Params = std::multimap<std::string, std::string>;

// One request as the console's handlers see it: query string and form fields
// kept apart (a form field and a query parameter may share a name), the
// session already decoded from its cookie.
struct Request {
  std::string method;
  std::string path;  // without the query string
  Params query;
  Params form;  // url-encoded or multipart text fields
  httplib::Headers headers;
  std::string body;                                // the raw body (JSON posts such as ingest)
  httplib::MultipartFormDataMap files;             // multipart file fields
  std::map<std::string, std::string> path_params;  // <name> segments of the route
  Session session;

  // The first value of a query parameter or form field; nullopt when absent.
  std::optional<std::string> query_param(const std::string& name) const;
  std::optional<std::string> form_field(const std::string& name) const;
  std::string header(const std::string& name) const;
};

struct Response {
  int status = 200;
  std::string body;
  std::string content_type = "text/html; charset=utf-8";
  httplib::Headers headers;

  void redirect(const std::string& location);
  void json(const nlohmann::json& value);
  void set_header(const std::string& name, const std::string& value);
};

// A whole number as the console reads query values: optional blanks and sign
// around decimal digits. Throws std::invalid_argument otherwise, which the
// frame answers with HTTP 500.
int64_t parse_whole(const std::string& text);

// A query parameter read as a whole number; fallback when it is absent.
int64_t whole_query(const Request& req, const std::string& name, int64_t fallback);

// Percent-encodes a path or query value (unreserved characters and '/' kept).
std::string url_encode(const std::string& text);

}  // namespace wexo::web
