// Device identity read from fixture trees.
#include <gtest/gtest.h>

#include "crypto.h"
#include "fake_env.h"
#include "identity.h"
#include "temp_dir.h"

namespace wexo {
namespace {

// A fixture tree given as relative paths with their contents, plus the raw identity text expected
// from that tree.
struct IdentityCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;
  std::string raw;
};

TEST(IdentityTest, RawIdentityTable) {
  // Tabs come before the colon, and a line follows the Serial line, so the parser must trim around
  // the colon and stop at the end of the line.
  const std::string pi_cpuinfo = "processor\t: 0\nHardware\t: BCM2835\nSerial\t\t: 10000000abcdef01\nModel\t: Pi\n";
  // The rows show these rules. A serial and a machine id join with '|', and a trailing newline is
  // dropped. Once any machine-id file exists, even an empty one, the network addresses are not
  // read. The second machine-id file is used only when the first is missing. A Serial line without
  // a colon is ignored, and only the text between its first and second colon is used.
  const IdentityCase cases[] = {
      {"serial and machine id", {{"proc/cpuinfo", pi_cpuinfo}, {"etc/machine-id", "0123abcd\n"}},
       "10000000abcdef01|0123abcd"},
      {"no serial: machine id alone, addresses not read",
       {{"proc/cpuinfo", "processor\t: 0\n"}, {"etc/machine-id", "0123abcd\n"},
        {"sys/class/net/eth0/address", "b8:27:eb:00:00:01\n"}},
       "0123abcd"},
      {"serial without machine id files", {{"proc/cpuinfo", pi_cpuinfo}}, "10000000abcdef01"},
      {"second machine id file when the first is missing", {{"var/lib/dbus/machine-id", "dbusid\n"}}, "dbusid"},
      {"first machine id file wins", {{"etc/machine-id", "etcid"}, {"var/lib/dbus/machine-id", "dbusid"}}, "etcid"},
      {"empty machine id and no serial",
       {{"proc/cpuinfo", "processor\t: 0\n"}, {"etc/machine-id", ""},
        {"sys/class/net/eth0/address", "b8:27:eb:00:00:01\n"}},
       ""},
      {"serial and empty machine id", {{"proc/cpuinfo", pi_cpuinfo}, {"etc/machine-id", ""}}, "10000000abcdef01|"},
      {"both hardware addresses",
       {{"sys/class/net/eth0/address", "b8:27:eb:00:00:01\n"}, {"sys/class/net/wlan0/address", "b8:27:eb:00:00:02\n"}},
       "b8:27:eb:00:00:01|b8:27:eb:00:00:02"},
      {"only the wlan0 address", {{"sys/class/net/wlan0/address", "b8:27:eb:00:00:02\n"}}, "b8:27:eb:00:00:02"},
      {"serial line without colon", {{"proc/cpuinfo", "Serial 1234\n"}, {"etc/machine-id", "m\n"}}, "m"},
      {"serial text between first and second colon",
       {{"proc/cpuinfo", "Serial : abc:def\n"}, {"etc/machine-id", "m"}}, "abc|m"},
  };
  for (const auto& c : cases) {
    testing::TempDir root;
    // Structured bindings write each fixture file under the fresh root before the environment is
    // pointed at it.
    for (const auto& [path, content] : c.files) root.write(path, content);
    testing::FakeEnv env(root.path());
    EXPECT_EQ(raw_identity(env), c.raw) << c.name;
  }
}

TEST(IdentityTest, DeviceIdIsFirstHalfOfSha256AndStable) {
  testing::TempDir root;
  root.write("etc/machine-id", "0123abcd\n");
  testing::FakeEnv env(root.path());
  std::string id = get_device_id(env);
  // The trailing newline is dropped before hashing, and the id is the first 32 hex characters of
  // the digest.
  EXPECT_EQ(id, sha256_hex("0123abcd").substr(0, 32));
  EXPECT_EQ(id.size(), 32u);
  // A second call gives the same id, so nothing random or time-based goes into it.
  EXPECT_EQ(id, get_device_id(env));
}

TEST(IdentityTest, NothingReadableGivesTheUnknownId) {
  testing::TempDir root;
  testing::FakeEnv env(root.path());
  // With nothing readable the raw identity is empty, and the fixed fallback text is hashed
  // instead.
  EXPECT_EQ(get_device_id(env), sha256_hex("wexo-unknown").substr(0, 32));
}

TEST(IdentityTest, DeviceNameFallsBack) {
  testing::FakeEnv env;
  // The default fake environment reports a host name, and that name is returned as is.
  EXPECT_EQ(get_device_name(env), "probe-test");
  // With env.host cleared, the name falls back to the fixed default.
  env.host.reset();
  EXPECT_EQ(get_device_name(env), "Wexo-Pi");
}

}  // namespace
}  // namespace wexo
