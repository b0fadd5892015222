#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "archive_installer.h"
#include "command_runner.h"
#include "device_store.h"
#include "env.h"
#include "http_get.h"
#include "install_result.h"

namespace wexo {

// Where the update client fetches from and installs to, and how.
struct UpdateOptions {
  std::string install_dir;
  std::string base_url;
  HttpOptions manifest_http;  // 10 s time-out
  HttpOptions archive_http;   // 120 s time-out, archives up to MAX_ARCHIVE_BYTES
  ArchiveLimits limits;

  // The running installation's: install_dir(), the built-in update server,
  // the system trust store. Only a test harness starting a real program sets
  // WEXO_TEST_ONLY_CA_FILE, to trust its own test CA instead.
  static UpdateOptions for_installation();
};

// An archive larger than this is not downloaded (it would only fill the
// temporary directory).
inline constexpr uint64_t MAX_ARCHIVE_BYTES = 512ull << 20;

// The archive in a temporary file, or no path and the failure's text.
struct Download {
  std::optional<std::string> path;
  std::string error;
};

// GETs base_url + "/" + filename into a new file "<tmp>/wexo-update-*.zip"
// in 65536-byte chunks; the file stays for the caller, who deletes it. Logs
// "Downloading <url>" and "Downloaded <n> bytes to <path>". Never throws.
Download download_zip(const std::string& base_url, const std::string& filename, const HttpOptions& options);

// True when the file's SHA-256, as 64 lower-case hex digits, equals expected
// exactly. An empty expected value fails; a difference is logged at ERROR.
bool verify_checksum(const std::string& filepath, const std::string& expected_sha256);

// The update client: manifest, version check, download, verification and
// installation, with the ota_ status keys kept in the store. All log lines
// go to updater_log() ("wexo.updater").
class UpdateClient {
 public:
  UpdateClient(const DeviceStore& store, CommandRunner& runner, Env& env, UpdateOptions options);

  // The check result {status: "checked", current_version, remote_version,
  // channel, notes, filename, update_available}, or {status: "error",
  // message}. channel absent: update_channel of the configuration, else
  // "stable". Store failures, and a channel entry or version of the wrong
  // JSON type, are thrown.
  nlohmann::json check_for_updates(const std::optional<std::string>& channel = std::nullopt);

  // Downloads, verifies and installs the channel's current release (whether
  // or not it is newer), writes the version file and schedules the console
  // restart. Failures before the unpacking come back as a result with an
  // empty log; a failure while unpacking, initialising the store or writing
  // the version file is thrown (the status then stays "installing").
  InstallResult download_and_install(const std::optional<std::string>& channel = std::nullopt);

  // The status view: current_version, status, checked_ts, remote_version,
  // channel, notes, filename, error, update_available, auto_update, iso.
  nlohmann::json get_update_status();

  // One configuration write: ota_status and ota_checked_ts always, every
  // other key only when its argument is given (an empty text is given).
  void save_update_status(const std::string& status, const std::optional<std::string>& error = std::nullopt,
                          const std::optional<std::string>& remote_version = std::nullopt,
                          const std::optional<std::string>& channel = std::nullopt,
                          const std::optional<std::string>& notes = std::nullopt,
                          const std::optional<std::string>& filename = std::nullopt);

  std::string current_version() const;

 private:
  struct Fetched {
    std::optional<nlohmann::json> manifest;
    std::string error;
  };
  Fetched fetch();
  std::string pick_channel(const ConfigMap& config, const std::optional<std::string>& channel) const;

  const DeviceStore& store_;
  CommandRunner& runner_;
  Env& env_;
  UpdateOptions options_;
};

}  // namespace wexo
