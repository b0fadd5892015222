/*
 * Drives over-the-air updates: it reads a JSON manifest from the update server, picks a channel
 * entry, compares versions, and downloads, checksums and unpacks a release archive into the
 * install directory. UpdateClient holds the store, command runner, clock and options. Each public
 * operation starts from fetch(), which also caches mail settings taken from the manifest, and
 * progress is recorded as ota_ configuration keys through save_update_status. download_and_install
 * runs download_zip, then verify_checksum, then install_zip in that order, and RemoveOnExit
 * deletes the temporary archive however the install ends.
 */
#include "update_client.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

#include "console_restart.h"
#include "logging.h"
#include "manifest.h"
#include "paths.h"
#include "settings.h"
#include "smtp_cache.h"
#include "version.h"

namespace wexo {
namespace {

// Size of the buffered write chunk in download_zip and of the read buffer used while hashing.
constexpr size_t CHUNK = 65536;

// A member of a channel entry as text: default when absent; a value of
// another JSON type is a broken manifest and thrown.
std::string entry_text(const nlohmann::json& entry, const char* key, const std::string& fallback) {
  auto it = entry.find(key);
  if (it == entry.end()) return fallback;
  if (!it->is_string()) throw std::runtime_error(std::string("Manifest value '") + key + "' is not a text");
  return it->get<std::string>();
}

const nlohmann::json& channel_entry(const nlohmann::json& manifest, const std::string& channel) {
  // A channel missing from the manifest yields this empty object, so the entry_text lookups that
  // follow fall back to their defaults. It is static so that the returned reference stays valid
  // after return.
  static const nlohmann::json empty = nlohmann::json::object();
  auto it = manifest.find(channel);
  if (it == manifest.end()) return empty;
  if (!it->is_object()) throw std::runtime_error("Manifest entry of channel '" + channel + "' is not an object");
  return *it;
}

// Deletes the downloaded archive however the install ends.
struct RemoveOnExit {
  std::string path;
  // Runs on every exit from the enclosing scope, thrown exceptions included; a failing unlink is
  // ignored.
  ~RemoveOnExit() { ::unlink(path.c_str()); }
};

}  // namespace

UpdateOptions UpdateOptions::for_installation() {
  UpdateOptions o;
  o.install_dir = wexo::install_dir();
  o.base_url = settings().update_server_url;
  o.manifest_http.timeout_seconds = 10;
  o.manifest_http.max_bytes = MAX_MANIFEST_BYTES;
  o.archive_http.timeout_seconds = 120;
  o.archive_http.max_bytes = MAX_ARCHIVE_BYTES;
  // When the variable is set, manifest and archive requests both use that CA file; otherwise
  // ca_file keeps the HttpOptions default.
  if (const char* ca = std::getenv("WEXO_TEST_ONLY_CA_FILE")) {
    o.manifest_http.ca_file = ca;
    o.archive_http.ca_file = ca;
  }
  return o;
}

Download download_zip(const std::string& base_url, const std::string& filename, const HttpOptions& options) {
  const std::string url = update_url(base_url, filename);
  updater_log().info("Downloading {}", url);
  std::string path = (std::filesystem::temp_directory_path() / "wexo-update-XXXXXX.zip").string();
  // mkostemps replaces the six X's, keeps the last 4 characters (".zip") as the suffix and creates
  // the file exclusively. O_CLOEXEC keeps the descriptor out of commands started later.
  int fd = ::mkostemps(path.data(), 4, O_CLOEXEC);
  if (fd < 0) return {std::nullopt, std::string("Cannot create a temporary file: ") + std::strerror(errno)};

  std::vector<char> chunk;
  chunk.reserve(CHUNK);
  uint64_t written = 0;
  std::string write_error;
  // Writes the whole buffered chunk, retrying after EINTR and continuing after short writes.
  // written counts only bytes that reached the file, and a failure leaves its text in write_error.
  auto flush = [&] {
    size_t done = 0;
    while (done < chunk.size()) {
      ssize_t n = ::write(fd, chunk.data() + done, chunk.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        write_error = "Cannot write " + path + ": " + std::strerror(errno);
        return false;
      }
      done += static_cast<size_t>(n);
    }
    written += chunk.size();
    chunk.clear();
    return true;
  };
  // The transfer hands over pieces of any size; they are written in whole
  // chunks of 65536 bytes.
  HttpOutcome got = http_get(url, options, [&](const char* data, size_t size) {
    while (size > 0) {
      size_t take = std::min(size, CHUNK - chunk.size());
      chunk.insert(chunk.end(), data, data + take);
      data += take;
      size -= take;
      // A chunk is written as soon as it is full; a write failure returns false to http_get.
      if (chunk.size() == CHUNK && !flush()) return false;
    }
    return true;
  });
  // The last partial chunk is written only when the transfer succeeded, because && short-circuits
  // otherwise.
  bool ok = got.ok && flush();
  // close always runs, but its failure counts only when nothing failed before, so the first
  // error's text is the one kept.
  if (::close(fd) != 0 && ok) {
    ok = false;
    write_error = "Cannot write " + path + ": " + std::strerror(errno);
  }
  if (!ok) {
    ::unlink(path.c_str());
    // A write or close failure is reported in preference to the transfer error. When only the
    // transfer failed, write_error is empty and got.error is returned.
    return {std::nullopt, write_error.empty() ? got.error : write_error};
  }
  updater_log().info("Downloaded {} bytes to {}", written, path);
  return {path, ""};
}

bool verify_checksum(const std::string& filepath, const std::string& expected_sha256) {
  // With no expected digest, no archive is ever accepted.
  if (expected_sha256.empty()) return false;
  std::ifstream in(filepath, std::ios::binary);
  if (!in) return false;
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return false;
  std::vector<char> buffer(CHUNK);
  // The last short read sets failbit, but gcount still holds its bytes, so they are hashed before
  // the loop ends.
  while (in) {
    in.read(buffer.data(), buffer.size());
    if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(in.gcount()));
  }
  // Only a real read error rejects the file; end of file with failbit set is the normal finish.
  if (in.bad()) return false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  static const char* hex = "0123456789abcdef";
  std::string actual;
  // Each digest byte becomes two lower-case hex digits, high nibble first. The comparison below is
  // exact, so an upper-case expected value never matches.
  for (unsigned int i = 0; i < length; ++i) {
    actual += hex[digest[i] >> 4];
    actual += hex[digest[i] & 15];
  }
  if (actual == expected_sha256) return true;
  updater_log().error("Checksum mismatch: expected {}, got {}", expected_sha256, actual);
  return false;
}

UpdateClient::UpdateClient(const DeviceStore& store, CommandRunner& runner, Env& env, UpdateOptions options)
    : store_(store), runner_(runner), env_(env), options_(std::move(options)) {}

std::string UpdateClient::current_version() const { return get_current_version(options_.install_dir); }

std::string UpdateClient::pick_channel(const ConfigMap& config, const std::optional<std::string>& channel) const {
  if (channel && !channel->empty()) return *channel;
  // An empty channel counts as the default one.
  std::string configured = config_value(config, "update_channel");
  return configured.empty() ? "stable" : configured;
}

UpdateClient::Fetched UpdateClient::fetch() {
  ManifestFetch got = fetch_manifest(options_.base_url, options_.manifest_http);
  // The support form's mail settings travel in the manifest.
  if (got.manifest) cache_smtp_from_manifest(*got.manifest, options_.install_dir);
  return {std::move(got.manifest), std::move(got.error)};
}

void UpdateClient::save_update_status(const std::string& status, const std::optional<std::string>& error,
                                      const std::optional<std::string>& remote_version,
                                      const std::optional<std::string>& channel,
                                      const std::optional<std::string>& notes,
                                      const std::optional<std::string>& filename) {
  ConfigMap updates{{"ota_status", status}, {"ota_checked_ts", std::to_string(env_.now())}};
  if (error) updates["ota_error"] = *error;
  if (remote_version) updates["ota_remote_version"] = *remote_version;
  if (channel) updates["ota_channel"] = *channel;
  if (notes) updates["ota_notes"] = *notes;
  if (filename) updates["ota_filename"] = *filename;
  store_.set_config(updates);
}

nlohmann::json UpdateClient::check_for_updates(const std::optional<std::string>& channel_arg) {
  store_.init_db();
  const std::string channel = pick_channel(store_.get_config(), channel_arg);
  const std::string current = current_version();

  Fetched fetched = fetch();
  if (!fetched.manifest) {
    save_update_status("error", "Could not reach update server: " + fetched.error);
    return {{"status", "error"}, {"message", fetched.error}};
  }
  const nlohmann::json& manifest = *fetched.manifest;
  // A failed fetch above is stored as status "error", while this missing-channel case returns an
  // error without writing any status.
  if (!manifest.is_object() || !manifest.contains(channel))
    return {{"status", "error"}, {"message", "Channel '" + channel + "' not in manifest"}};

  // After the contains check, channel_entry here never returns its empty fallback, but it still
  // throws when the entry is not an object.
  const nlohmann::json& entry = channel_entry(manifest, channel);
  const std::string remote = entry_text(entry, "version", "0.0.0");
  const std::string notes = entry_text(entry, "notes", "");
  const std::string filename = entry_text(entry, "file", "");
  // For example, remote "1.3-beta" reads as 1, 3, 0 and current "1.2.9" as 1, 2, 9, so available
  // is true.
  const bool available = is_newer(remote, current);

  save_update_status("checked", std::nullopt, remote, channel, notes, filename);
  updater_log().info("Current: {}, Remote ({}): {}, Newer: {}", current, channel, remote, fmt_value(available));
  return {{"status", "checked"}, {"current_version", current}, {"remote_version", remote},     {"channel", channel},
          {"notes", notes},      {"filename", filename},       {"update_available", available}};
}

InstallResult UpdateClient::download_and_install(const std::optional<std::string>& channel_arg) {
  store_.init_db();
  const std::string channel = pick_channel(store_.get_config(), channel_arg);

  Fetched fetched = fetch();
  if (!fetched.manifest) return {false, "Manifest fetch failed: " + fetched.error, {}};
  const nlohmann::json& manifest = *fetched.manifest;
  // A missing channel is not reported as such here: channel_entry yields an empty object, and the
  // empty filename below returns "No filename in manifest".
  if (!manifest.is_object()) throw std::runtime_error("Manifest is not a JSON object");

  const nlohmann::json& entry = channel_entry(manifest, channel);
  const std::string filename = entry_text(entry, "file", "");
  const std::string version = entry_text(entry, "version", "");
  const std::string sha256 = entry_text(entry, "sha256", "");
  if (filename.empty()) return {false, "No filename in manifest", {}};

  // Only the given keys are written, so notes and filename from the last check stay in the store
  // while downloading.
  save_update_status("downloading", std::nullopt, version, channel);
  Download download = download_zip(options_.base_url, filename, options_.archive_http);
  if (!download.path) {
    std::string message = "Download failed: " + download.error;
    save_update_status("error", message);
    return {false, message, {}};
  }
  // From here on, the temporary archive is unlinked on every return and on any exception,
  // including those from install_zip.
  RemoveOnExit remove{*download.path};

  // A manifest entry without sha256 fails here, because verify_checksum refuses an empty expected
  // value.
  if (!verify_checksum(*download.path, sha256)) {
    save_update_status("error", "Checksum verification failed");
    return {false, "Checksum verification failed", {}};
  }

  save_update_status("installing", std::nullopt, version, channel);
  std::vector<std::string> log = install_zip(*download.path, options_.install_dir, options_.limits);
  // The store is initialised again after unpacking, which the log reports as a schema update.
  store_.init_db();
  log.push_back("✓ Database schema updated");
  // The version file is written only after unpacking and store initialisation succeed, so a throw
  // in either leaves the old version file and status "installing".
  set_current_version(options_.install_dir, version);
  log.push_back("✓ Version set to " + version);
  save_update_status("installed", std::nullopt, version, channel);
  updater_log().info("Update to {} installed successfully", version);
  // The restart is scheduled last, after "installed" has been stored.
  schedule_console_restart(runner_, env_);
  log.push_back("✓ Service restarting…");
  return {true, "Updated to " + version, log};
}

nlohmann::json UpdateClient::get_update_status() {
  const ConfigMap config = store_.get_config();
  nlohmann::json iso = nlohmann::json::object();
  // Every call fetches the manifest, only to read its "iso" member; a failed fetch leaves iso an
  // empty object and is not reported.
  Fetched fetched = fetch();
  if (fetched.manifest && fetched.manifest->is_object() && fetched.manifest->contains("iso"))
    iso = (*fetched.manifest)["iso"];

  // An empty stored value counts as missing, so an empty ota_channel shows as "stable".
  auto get = [&](const char* key, const char* fallback) {
    std::string value = config_value(config, key);
    return value.empty() ? std::string(fallback) : value;
  };
  const std::string current = current_version();
  const std::string remote = get("ota_remote_version", "");
  return {{"current_version", current},
          {"status", get("ota_status", "")},
          {"checked_ts", get("ota_checked_ts", "")},
          {"remote_version", remote},
          {"channel", get("ota_channel", "stable")},
          {"notes", get("ota_notes", "")},
          {"filename", get("ota_filename", "")},
          {"error", get("ota_error", "")},
          {"update_available", !remote.empty() && is_newer(remote, current)},
          {"auto_update", get("ota_auto_update", "false")},
          {"iso", iso}};
}

}  // namespace wexo
