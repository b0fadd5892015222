/*
 * Loads the session signing key from its file, or writes fresh random bytes when the file is
 * missing or too short.
 */
#include "secret_key.h"

#include <sys/stat.h>

#include <stdexcept>

#include "crypto.h"
#include "env.h"
#include "logging.h"
#include "paths.h"

namespace wexo {

std::string load_or_create_secret_key(const std::string& path) {
  if (file_exists(path)) {
    auto key = read_file(path);
    if (!key) throw std::runtime_error("cannot read the session key file " + path);
    // A longer key is returned whole: 40 bytes are all used.
    if (key->size() >= SECRET_KEY_BYTES) return *key;
    main_log().warn("Session key file {} holds only {} bytes; replacing it with a new key", path, key->size());
  }
  std::string key = random_bytes(SECRET_KEY_BYTES);
  write_file_atomic(path, key, 0600);
  ::chmod(path.c_str(), 0600);
  return key;
}

}  // namespace wexo
