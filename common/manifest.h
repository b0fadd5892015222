#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "http_get.h"

namespace wexo {

// Limits on a manifest, which comes from outside: its size and how deeply
// its arrays and objects nest. A real manifest is a few hundred bytes, three
// levels deep.
inline constexpr uint64_t MAX_MANIFEST_BYTES = 1 << 20;
inline constexpr int MAX_MANIFEST_DEPTH = 32;

// base_url without its trailing "/", then "/" and name.
std::string update_url(const std::string& base_url, const std::string& name);

// The parsed manifest, or no manifest and the failure's text.
struct ManifestFetch {
  std::optional<nlohmann::json> manifest;
  std::string error;
};

// GETs base_url + "/manifest.json" with options (the caller sets the 10 s
// time-out) and parses the body as JSON. Logs "Manifest fetched from <url>"
// on success. Failures: "HTTP <code>: <reason>", the transport's text, a
// body larger than options.max_bytes (at most MAX_MANIFEST_BYTES), nested
// deeper than MAX_MANIFEST_DEPTH, or not JSON. Never throws.
ManifestFetch fetch_manifest(const std::string& base_url, const HttpOptions& options);

// Parses text as a manifest body, with the depth limit; the error text when
// it is not JSON or nests too deeply.
ManifestFetch parse_manifest(const std::string& text);

}  // namespace wexo
