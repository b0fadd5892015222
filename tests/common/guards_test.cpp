// The input guards, as tables.
#include <gtest/gtest.h>

#include "fake_env.h"
#include "guards.h"
#include "temp_dir.h"

namespace wexo {
namespace {

// One table row: the input text and whether the guard under test must accept it.
struct GuardCase {
  std::string value;
  bool expected;
};

TEST(GuardsTest, SafeHost) {
  // The two repeated-'a' rows pin the length limit: 253 characters pass and 254 fail. Whitespace,
  // slashes, newlines, shell metacharacters and invalid UTF-8 fail. Non-ASCII letters, a bare
  // dash, and bare or bracketed IPv6 addresses pass.
  const GuardCase cases[] = {
      {"router", true},
      {"192.0.2.1", true},
      {"[2001:db8::1]", true},
      {"2001:db8::1", true},
      {"example.com", true},
      {"my_host-1.lan", true},
      {"bücher.example", true},  // letters of any script
      {std::string(253, 'a'), true},
      {std::string(254, 'a'), false},
      {"", false},
      {"a b", false},
      {"a/b", false},
      {"host;reboot", false},
      {"$(id)", false},
      {"`id`", false},
      {"a|b", false},
      {"-", true},
      {"a\nb", false},
      {"\xff\xfe", false},  // not UTF-8
  };
  // The streamed value names the failing row, because gtest gives no other case label inside a
  // loop.
  for (const auto& c : cases) EXPECT_EQ(_is_safe_host(c.value), c.expected) << "'" << c.value << "'";
}

TEST(GuardsTest, SafeUrl) {
  // Only http and https pass, in either letter case, and a host must follow the two slashes.
  // Quotes, '!', '&', ';', '$', and backslash fail even when they appear only in the path or
  // query.
  const GuardCase cases[] = {
      {"https://192.0.2.10/a?b=c", true},
      {"HTTPS://192.0.2.10/a?b=c", true},
      {"http://example.com", true},
      {"http://[2001:db8::1]:8080/x", true},
      {"http://example.com/a#frag", true},
      {"ftp://example.com/", false},
      {"http:///path", false},
      {"http://", false},
      {"http:example.com", false},
      {"example.com", false},
      {"", false},
      {"http://example.com/a!b", false},
      {"http://example.com/'x'", false},
      {"http://example.com/\"x\"", false},
      {"http://example.com/?a=1&b=2", false},
      {"http://example.com/;ls", false},
      {"http://example.com/$(id)", false},
      {"http://example.com/a\\b", false},
      {"http://[2001:db8::1/x", false},  // unclosed bracket does not parse
  };
  for (const auto& c : cases) EXPECT_EQ(_is_safe_url(c.value), c.expected) << "'" << c.value << "'";
}

TEST(GuardsTest, SafeIface) {
  // The 15-character wlx name passes and the 16-character one fails, which sets the length cap.
  // Dots, dashes and underscores pass. Unlike host names, non-ASCII letters fail.
  const GuardCase cases[] = {
      {"wlan0", true},        {"wlx00c0ca123456", true}, {"wlx00c0ca1234567", false}, {"", false},
      {"wlan 0", false},      {"wlan/0", false},         {"wlan0;reboot", false},     {"br-lan.1_x", true},
      {"wlän0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(_is_safe_iface(c.value), c.expected) << "'" << c.value << "'";
}

TEST(GuardsTest, IsUbuntuReadsOsRelease) {
  const GuardCase cases[] = {
      {"PRETTY_NAME=\"Raspbian GNU/Linux 12 (bookworm)\"\nID=raspbian\nID_LIKE=debian\n", true},
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n", true},
      {"NAME=\"Ubuntu\"\nID=ubuntu\n", true},
      {"NAME=\"Fedora Linux\"\nID=fedora\n", false},
  };
  for (const auto& c : cases) {
    // Each row gets a fresh root, so the os-release file of one row cannot be read by the next.
    testing::TempDir root;
    root.write("etc/os-release", c.value);
    testing::FakeEnv env(root.path());
    // The raspbian and debian rows both give true, so the check is not limited to ID=ubuntu.
    EXPECT_EQ(_is_ubuntu(env), c.expected) << c.value;
  }
  // A root with no os-release file must give false rather than throw.
  testing::TempDir empty_root;
  testing::FakeEnv env(empty_root.path());
  EXPECT_FALSE(_is_ubuntu(env));
}

}  // namespace
}  // namespace wexo
