/*
 * Tests the pure text rewriters for the hosts file and the timesyncd config, then
 * write_system_file, which replaces a file under the fixture's system root. Rewriter cases compare
 * whole output strings, so spacing and newlines matter. The write tests check that permissions are
 * kept, that nothing extra is left in the directory, and that a failed write keeps the old entry
 * and returns an error text.
 */
#include "etc_files.h"

#include <sys/stat.h>

#include "admin_fixture.h"

namespace wexo::testing {
namespace {

// Reads a fixture file from WEXO_TEST_DATA/system. value() throws if the file is missing.
std::string data(const std::string& name) { return read_file(std::string(WEXO_TEST_DATA) + "/system/" + name).value(); }

TEST(RewriteHosts, Cases) {
  struct Case {
    const char* name;
    std::string before, after;
  } cases[] = {
      {"tab entry", "127.0.0.1\tlocalhost\n127.0.1.1\toldname\n", "127.0.0.1\tlocalhost\n127.0.1.1\tprobe-02\n"},
      {"blanks and aliases", "127.0.1.1   old old.lan\n::1 localhost\n",
       "127.0.1.1\tprobe-02 old.lan\n::1 localhost\n"},
      {"every entry", "127.0.1.1 a\n127.0.1.1\tb\n", "127.0.1.1\tprobe-02\n127.0.1.1\tprobe-02\n"},
      {"no entry", "127.0.0.1\tlocalhost\n\n\n", "127.0.0.1\tlocalhost\n127.0.1.1\tprobe-02\n"},
      {"entry without a name", "127.0.0.1 localhost\n127.0.1.1\n",
       "127.0.0.1 localhost\n127.0.1.1\n127.0.1.1\tprobe-02\n"},
      {"similar address", "127.0.1.10 other\n", "127.0.1.10 other\n127.0.1.1\tprobe-02\n"},
      {"empty file", "", "\n127.0.1.1\tprobe-02\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite_hosts(c.before, "probe-02"), c.after) << c.name;
}

TEST(RewriteTimesyncd, Cases) {
  std::string commented = data("timesyncd_commented.conf");
  std::string commented_after = commented;
  // The expected text is the fixture with its first "#NTP=\n" (6 characters) replaced by the
  // active line.
  commented_after.replace(commented_after.find("#NTP=\n"), 6, "NTP=ntp.example.org\n");
  struct Case {
    const char* name;
    std::string before, after;
  } cases[] = {
      {"commented line", commented, commented_after},
      {"fallback only", "[Time]\nFallbackNTP=a.example\n", "[Time]\nFallbackNTP=a.example\nNTP=ntp.example.org\n"},
      {"existing line", "[Time]\nNTP=old.example\n#NTP=older\n", "[Time]\nNTP=ntp.example.org\nNTP=ntp.example.org\n"},
      {"the default of an unreadable file", "[Time]\n", "[Time]\nNTP=ntp.example.org\n"},
      {"empty file", "", "[Time]\nNTP=ntp.example.org\n"},
      {"no section", "# comment only\n", "# comment only\n[Time]\nNTP=ntp.example.org\n"},
  };
  // Every NTP line and commented NTP line is replaced. When the file has no [Time] section, the
  // section and line are appended.
  for (const auto& c : cases) EXPECT_EQ(rewrite_timesyncd(c.before, "ntp.example.org"), c.after) << c.name;
}

class WriteSystemFileTest : public AdminFixture {};

TEST_F(WriteSystemFileTest, ReplacesWholeAndKeepsPermissions) {
  std::string path = root_file("/etc/hosts", "old\n");
  // Mode 0640 is set first so the test can see it survive the replacement.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  EXPECT_EQ(write_system_file(env, "/etc/hosts", "new\n"), std::nullopt);
  EXPECT_EQ(root_content("/etc/hosts"), "new\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Nothing is left beside it.
  int entries = 0;
  // Counts the regular files in /etc after the write; only the hosts file may be there.
  for (auto& e : std::filesystem::directory_iterator(env.system_path("/etc"))) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1);
}

TEST_F(WriteSystemFileTest, FailureLeavesTheOldFileAndSaysWhy) {
  // A directory in the file's place cannot be replaced by a file.
  std::filesystem::create_directories(env.system_path("/etc/hostname/inside"));
  auto error = write_system_file(env, "/etc/hostname", "name\n");
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("hostname"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(env.system_path("/etc/hostname/inside")));

  // A missing parent directory is also reported as an error.
  EXPECT_TRUE(write_system_file(env, "/etc/missing-dir/file", "x").has_value());
}

}  // namespace
}  // namespace wexo::testing
