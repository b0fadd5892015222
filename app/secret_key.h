#pragma once

#include <string>

namespace wexo {

inline constexpr size_t SECRET_KEY_BYTES = 32;

// The session signing key of the file at path. A missing file is created with
// 32 random bytes, owner-only. A file shorter than 32 bytes (an empty file
// left by a power cut during the first start, say) would sign cookies with a
// key anyone can guess, so it is replaced by a fresh key with a warning. An
// existing key of 32 bytes or more is used unchanged, so sessions survive
// restarts. Throws when the file cannot be read or written.
std::string load_or_create_secret_key(const std::string& path);

}  // namespace wexo
