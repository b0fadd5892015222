// Known-answer tests of the crypto helpers.
#include <gtest/gtest.h>

#include "crypto.h"

namespace wexo {
namespace {

// The expected digests are fixed values, so any change in padding, key handling or iteration
// inside the helpers makes one of these three comparisons fail.
TEST(CryptoTest, KnownAnswers) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // RFC 4231 test case 2.
  EXPECT_EQ(to_hex(hmac_sha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // RFC 7914 section 11, PBKDF2-HMAC-SHA256, c = 1.
  EXPECT_EQ(to_hex(pbkdf2_sha256("passwd", "salt", 1, 64)),
            "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
            "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
}

TEST(CryptoTest, Base64RoundTripsAndRejectsGarbage) {
  // The lengths 0 to 4 cover every remainder modulo three, so each padding case is exercised. The
  // raw case passes an explicit length so its zero byte stays in the string.
  for (std::string data : {std::string(""), std::string("f"), std::string("fo"), std::string("foo"),
                           std::string("\xff\xfe\x00\x01", 4)}) {
    for (bool url : {false, true}) {
      // The decoder takes no alphabet flag here, so it has to accept text in either alphabet.
      auto back = base64_decode(base64_encode(data, url));
      ASSERT_TRUE(back.has_value());
      EXPECT_EQ(*back, data);
    }
  }
  // The two expected texts differ only in the characters that the standard and URL-safe alphabets
  // spell differently.
  EXPECT_EQ(base64_encode("\xfb\xff", false), "+/8=");
  EXPECT_EQ(base64_encode("\xfb\xff", true), "-_8=");
  // A character outside both alphabets and padding followed by more data both give an empty
  // optional, not partial bytes.
  EXPECT_FALSE(base64_decode("ab*d").has_value());
  EXPECT_FALSE(base64_decode("ab=d").has_value());
}

TEST(CryptoTest, RandomBytesDiffer) {
  EXPECT_EQ(random_bytes(32).size(), 32u);
  // Equal output from two 32-byte draws would mean the source repeats, so inequality is the check.
  EXPECT_NE(random_bytes(32), random_bytes(32));
}

}  // namespace
}  // namespace wexo
