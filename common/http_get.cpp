#include "http_get.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include "identity.h"

namespace wexo {
namespace {

struct Transfer {
  const std::function<bool(const char*, size_t)>* sink = nullptr;
  uint64_t max_bytes = 0;
  uint64_t received = 0;
  std::string reason;  // reason phrase of the last status line
  long status = 0;
  std::string stop;  // why the transfer was stopped by us
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    // "HTTP/1.1 404 Not Found": the reason is everything after the code.
    size_t code_at = line.find(' ');
    size_t reason_at = code_at == std::string::npos ? code_at : line.find(' ', code_at + 1);
    t->status = code_at == std::string::npos ? 0 : std::atol(line.c_str() + code_at + 1);
    t->reason = reason_at == std::string::npos ? "" : trim(line.substr(reason_at + 1));
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (t->status >= 400) return n;  // an error page; the status says it all
  t->received += n;
  if (t->received > t->max_bytes) {
    t->stop = "Response larger than " + std::to_string(t->max_bytes) + " bytes";
    return 0;
  }
  if (!(*t->sink)(data, n)) {
    if (t->stop.empty()) t->stop = "Transfer stopped";
    return 0;
  }
  return n;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

HttpOutcome http_get(const std::string& url, const HttpOptions& options,
                     const std::function<bool(const char*, size_t)>& sink) {
  global_init();
  HttpOutcome outcome;
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    outcome.error = "Cannot start an HTTP transfer";
    return outcome;
  }
  Transfer t;
  t.sink = &sink;
  t.max_bytes = options.max_bytes;
  char errbuf[CURL_ERROR_SIZE] = "";
  long seconds = std::max(1L, static_cast<long>(std::ceil(options.timeout_seconds)));
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // A redirect must not take an HTTPS request to plain HTTP, where anyone on
  // the way could answer with another manifest or archive.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, url.rfind("https://", 0) == 0 ? "https" : "http,https");
  // HTTP/1.1 keeps the reason phrase that error texts quote.
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, seconds);
  // Less than one byte per second for the whole time-out counts as a stall.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, seconds);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 65536L);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  CURLcode rc = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &outcome.status);
  if (rc != CURLE_OK) {
    if (!t.stop.empty())
      outcome.error = t.stop;
    else
      outcome.error = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    return outcome;
  }
  if (outcome.status >= 400) {
    outcome.error = "HTTP " + std::to_string(outcome.status) + ": " + t.reason;
    return outcome;
  }
  outcome.ok = true;
  return outcome;
}

}  // namespace wexo
