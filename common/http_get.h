#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace wexo {

// How the update client talks HTTP.
struct HttpOptions {
  std::string user_agent = "Wexo-Updater/1.0";
  // Bounds connecting and each wait for data (no byte for this long), not the
  // whole transfer. Whole seconds are what the stall check can measure; a
  // fraction is rounded up.
  double timeout_seconds = 10;
  // The body is cut off with an error beyond this many bytes.
  uint64_t max_bytes = 1ull << 20;
  // Certificates of HTTPS servers are verified against the system's trust
  // store; a file named here replaces it (tests only, with their own CA).
  std::string ca_file;
};

// What a GET came to. ok is false on any failure, with error holding the
// failure's text: the transport's description, or "HTTP <code>: <reason>"
// for an HTTP error status.
struct HttpOutcome {
  bool ok = false;
  long status = 0;
  std::string error;
};

// Sends a GET with the User-Agent header, following redirects (an HTTPS URL
// only to HTTPS), and hands the body to sink as it arrives. sink returns
// false to stop the transfer; the outcome's error then says so unless
// stop_reason names it. The body of an HTTP error status is not handed over.
HttpOutcome http_get(const std::string& url, const HttpOptions& options,
                     const std::function<bool(const char* data, size_t size)>& sink);

}  // namespace wexo
