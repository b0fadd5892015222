#pragma once

#include <string>

namespace wexo {

// The console password form. A hash text is
//   "pbkdf2_sha256$<iterations>$<salt, base64>$<digest, base64>"
// (PBKDF2-HMAC-SHA256, 16-byte random salt, 32-byte digest). A stored
// auth_pass without that marker is a clear-text password (the default, or a
// value from an older installation).
inline constexpr const char* PASSWORD_MARKER = "pbkdf2_sha256$";
inline constexpr int PASSWORD_ITERATIONS = 600000;

std::string hash_password(const std::string& password, int iterations = PASSWORD_ITERATIONS);

// True when stored is a hash text of password, or when stored has no marker
// and equals password exactly.
bool verify_password(const std::string& password, const std::string& stored);

bool is_password_hash(const std::string& stored);

}  // namespace wexo
