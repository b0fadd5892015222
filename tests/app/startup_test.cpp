#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app_context.h"
#include "console.h"
#include "cron_file.h"
#include "fake_env.h"
#include "scripted_runner.h"
#include "secret_key.h"
#include "temp_dir.h"

namespace wexo::testing {
namespace {

unsigned mode_of(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(SecretKey, CreatedOnceOwnerOnlyAndReused) {
  TempDir dir;
  const std::string path = dir.file(".secret_key");
  std::string key = load_or_create_secret_key(path);
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(load_or_create_secret_key(path), key);
}

TEST(SecretKey, ShortKeysAreReplacedLongerOnesKept) {
  TempDir dir;
  const std::string path = dir.file(".secret_key");
  for (const std::string& short_key : {std::string(), std::string("guess"), std::string(31, 'x')}) {
    dir.write(".secret_key", short_key);
    std::string key = load_or_create_secret_key(path);
    EXPECT_EQ(key.size(), 32u);
    EXPECT_NE(key, short_key);
    EXPECT_EQ(*read_file(path), key);
    EXPECT_EQ(mode_of(path), 0600u);
  }
  dir.write(".secret_key", std::string(40, 'z'));
  EXPECT_EQ(load_or_create_secret_key(path), std::string(40, 'z'));
}

TEST(Cron, LineForm) {
  EXPECT_EQ(cron_line(5, "/opt/wexo"), "*/5 * * * * root /opt/wexo/monitor >> /opt/wexo/cron.log 2>&1\n");
}

TEST(Cron, EnsureWritesOnlyAMissingFile) {
  TempDir root;
  std::filesystem::create_directories(root.file("etc/cron.d"));
  FakeEnv env(root.path());
  ScriptedRunner runner;
  EXPECT_TRUE(_ensure_cron(env, runner, "/srv/wexo"));
  EXPECT_EQ(*read_file(root.file("etc/cron.d/wexo")), cron_line(5, "/srv/wexo"));
  EXPECT_EQ(mode_of(root.file("etc/cron.d/wexo")), 0644u);
  ASSERT_EQ(runner.calls().size(), 1u);
  EXPECT_EQ(runner.calls()[0].cmd.argv, (std::vector<std::string>{"systemctl", "restart", "cron"}));

  root.write("etc/cron.d/wexo", cron_line(15, "/srv/wexo"));
  ScriptedRunner again;
  EXPECT_FALSE(_ensure_cron(env, again, "/srv/wexo"));
  EXPECT_EQ(*read_file(root.file("etc/cron.d/wexo")), cron_line(15, "/srv/wexo"));
  EXPECT_TRUE(again.calls().empty());

  FakeEnv no_dir(root.file("nowhere"));
  EXPECT_FALSE(_ensure_cron(no_dir, again, "/srv/wexo")) << "failures are ignored";
}

TEST(Cron, UpdateRewritesWithTheInterval) {
  TempDir root;
  FakeEnv env(root.path());
  root.write("etc/cron.d/wexo", cron_line(5, "/old"));
  const struct {
    const char* interval;
    const char* want_first_field;  // nullptr: file unchanged
  } cases[] = {{"10", "*/10 "}, {" 7 ", "*/7 "}, {"0", "*/1 "}, {"-3", "*/1 "}, {"abc", nullptr}, {"1.5", nullptr}};
  for (const auto& c : cases) {
    root.write("etc/cron.d/wexo", cron_line(5, "/old"));
    std::string error = _update_cron(env, c.interval, "/prog");
    std::string text = *read_file(root.file("etc/cron.d/wexo"));
    if (c.want_first_field) {
      EXPECT_EQ(error, "") << c.interval;
      EXPECT_EQ(text.rfind(c.want_first_field, 0), 0u) << c.interval;
      EXPECT_NE(text.find("/prog/monitor >> /prog/cron.log"), std::string::npos);
    } else {
      EXPECT_NE(error, "") << c.interval;
      EXPECT_EQ(text, cron_line(5, "/old")) << c.interval;
    }
  }
}

TEST(Cron, UpdateTakesANumberToo) {
  TempDir root;
  FakeEnv env(root.path());
  root.write("etc/cron.d/wexo", cron_line(5, "/old"));
  EXPECT_EQ(_update_cron(env, 30L, "/prog"), "");
  EXPECT_EQ(*read_file(root.file("etc/cron.d/wexo")), cron_line(30, "/prog"));
}

TEST(Port, OptionThenDemoPortThenDefault) {
  EXPECT_EQ(*choose_port({}, nullptr).port, 8080);
  EXPECT_EQ(*choose_port({}, "9000").port, 9000);
  EXPECT_EQ(*choose_port({"--port", "8081"}, "9000").port, 8081);
  EXPECT_EQ(*choose_port({"--verbose", "x"}, nullptr).port, 8080) << "other arguments are ignored";
  auto bad_option = choose_port({"--port", "eighty"}, nullptr);
  EXPECT_FALSE(bad_option.port);
  EXPECT_EQ(bad_option.exit_status, 2);
  auto bad_env = choose_port({}, "nine");
  EXPECT_FALSE(bad_env.port);
  EXPECT_EQ(bad_env.exit_status, 1);
}

TEST(DemoMode, OnlyTheExactValueOne) {
  EXPECT_TRUE(demo_mode_from("1"));
  for (const char* v : {"true", "yes", "0", "", " 1"}) EXPECT_FALSE(demo_mode_from(v)) << v;
  EXPECT_FALSE(demo_mode_from(nullptr));
}

}  // namespace
}  // namespace wexo::testing
