/*
 * Fetches and parses the update manifest. fetch_manifest builds the URL with update_url and caps
 * the body at MAX_MANIFEST_BYTES through the HTTP options. It gathers the whole body and passes it
 * to parse_manifest. parse_manifest first rejects deep nesting with a plain character scan, then
 * hands the text to nlohmann::json.
 */
#include "manifest.h"

#include <algorithm>

#include "logging.h"

namespace wexo {
namespace {

// How deeply arrays and objects nest, strings skipped; checked before the
// parser sees the text.
int nesting_depth(const std::string& text) {
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      // Inside a string, a backslash escapes the next character, so \" does not end the string,
      // and brackets inside strings are never counted.
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    if (c == '[' || c == '{') deepest = std::max(deepest, ++depth);
    if (c == ']' || c == '}') --depth;
  }
  return deepest;
}

}  // namespace

std::string update_url(const std::string& base_url, const std::string& name) {
  std::string base = base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/" + name;
}

ManifestFetch parse_manifest(const std::string& text) {
  ManifestFetch out;
  if (nesting_depth(text) > MAX_MANIFEST_DEPTH) {
    out.error = "Manifest nests deeper than " + std::to_string(MAX_MANIFEST_DEPTH) + " levels";
    return out;
  }
  try {
    out.manifest = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    out.error = e.what();
  }
  return out;
}

ManifestFetch fetch_manifest(const std::string& base_url, const HttpOptions& options) {
  const std::string url = update_url(base_url, "manifest.json");
  HttpOptions bounded = options;
  // The smaller of the caller's limit and MAX_MANIFEST_BYTES applies.
  bounded.max_bytes = std::min<uint64_t>(options.max_bytes, MAX_MANIFEST_BYTES);
  std::string body;
  HttpOutcome got = http_get(url, bounded, [&](const char* data, size_t size) {
    body.append(data, size);
    return true;
  });
  // On a failed transfer the gathered body is discarded, and only the transport or HTTP error text
  // is returned.
  if (!got.ok) return {std::nullopt, got.error};
  ManifestFetch parsed = parse_manifest(body);
  if (parsed.manifest) updater_log().info("Manifest fetched from {}", url);
  return parsed;
}

}  // namespace wexo
