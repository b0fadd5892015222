/*
 * Hashes and checks console passwords in the PBKDF2 text form that begins with PASSWORD_MARKER. A
 * stored value without the marker is compared directly as clear text.
 */
#include "password.h"

#include <string_view>
#include <vector>

#include "crypto.h"

namespace wexo {
namespace {

// Splits at every sep and keeps empty parts: "a$$b" gives "a", "" and "b", and an empty text gives
// a single empty part.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t end = text.find(sep, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// Refuses absurd iteration counts from a tampered store rather than hanging.
constexpr long MAX_ITERATIONS = 10'000'000;

}  // namespace

bool is_password_hash(const std::string& stored) { return stored.rfind(PASSWORD_MARKER, 0) == 0; }

std::string hash_password(const std::string& password, int iterations) {
  std::string salt = random_bytes(16);
  std::string digest = pbkdf2_sha256(password, salt, iterations, 32);
  return std::string(PASSWORD_MARKER) + std::to_string(iterations) + "$" + base64_encode(salt) + "$" +
         base64_encode(digest);
}

bool verify_password(const std::string& password, const std::string& stored) {
  if (!is_password_hash(stored)) return constant_time_equal(password, stored);
  // After the marker, exactly three parts must remain: iterations, salt and digest. An extra '$'
  // gives four parts and the check fails.
  std::vector<std::string> parts = split(stored.substr(std::string_view(PASSWORD_MARKER).size()), '$');
  if (parts.size() != 3) return false;
  long iterations = 0;
  try {
    size_t used = 0;
    // used catches trailing junk such as "600000x", which std::stol would otherwise accept as
    // 600000.
    iterations = std::stol(parts[0], &used);
    if (used != parts[0].size()) return false;
  } catch (...) {
    return false;
  }
  // The range is checked while the value is still a long, so the cast to int below cannot
  // overflow.
  if (iterations < 1 || iterations > MAX_ITERATIONS) return false;
  auto salt = base64_decode(parts[1]);
  auto digest = base64_decode(parts[2]);
  if (!salt || !digest || digest->empty()) return false;
  // The stored digest's length decides how many bytes are derived, and the comparison runs in
  // constant time.
  return constant_time_equal(pbkdf2_sha256(password, *salt, static_cast<int>(iterations), digest->size()), *digest);
}

}  // namespace wexo
