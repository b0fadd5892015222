#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace wexo {

// Byte strings are carried in std::string.

std::string sha256(const std::string& data);
// Lower-case hexadecimal SHA-256 digest (64 characters).
std::string sha256_hex(const std::string& data);
std::string hmac_sha256(const std::string& key, const std::string& data);
std::string pbkdf2_sha256(const std::string& password, const std::string& salt, int iterations, size_t length);

// Bytes from the system's cryptographic random source; throws on failure.
std::string random_bytes(size_t count);

std::string to_hex(const std::string& bytes);

// Standard base64 with padding; url_safe uses '-' and '_' instead of '+' and '/'.
std::string base64_encode(const std::string& bytes, bool url_safe = false);
// Decodes padded or unpadded base64 of either alphabet; nullopt when malformed.
std::optional<std::string> base64_decode(const std::string& text);

// Compares in time that depends only on the lengths.
bool constant_time_equal(const std::string& a, const std::string& b);

}  // namespace wexo
