// The real command runner with real child processes.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "command_runner.h"
#include "temp_dir.h"

namespace wexo {
namespace {

TEST(RunnerTest, ArgumentVectorCapturesBothStreamsAndStatus) {
  PosixCommandRunner runner;
  // The exit code becomes status, and stdout and stderr are captured into separate strings.
  CommandResult r = runner.run(Command{"sh", "-c", "echo out; echo err >&2; exit 3"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
}

TEST(RunnerTest, ArgumentsReachTheProgramUnchanged) {
  PosixCommandRunner runner;
  // The text holds spaces, separators, substitutions, quotes and a newline. printf with "%s"
  // echoes it verbatim, so identical output shows that no shell reparsed the argument vector.
  const std::string hostile = "a b; rm -rf / $(id) `id` 'q' \"d\"\nline2";
  CommandResult r = runner.run(Command{"printf", "%s", hostile});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, hostile);
}

TEST(RunnerTest, MissingProgramIsMinusOneWithText) {
  PosixCommandRunner runner;
  // In argument form, a program that cannot be found is a runner failure (-1) rather than an exit
  // status, and err names the program.
  CommandResult r = runner.run(Command{"no-such-program-wexo"});
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("no-such-program-wexo"), std::string::npos);
}

TEST(RunnerTest, NotExecutableIsMinusOne) {
  testing::TempDir dir;
  // The written script is not executable, and the exec failure is reported like a missing program:
  // -1 with text in err.
  std::string path = dir.write("script", "#!/bin/sh\necho hi\n");
  PosixCommandRunner runner;
  CommandResult r = runner.run(Command{path});
  EXPECT_EQ(r.status, -1);
  EXPECT_FALSE(r.err.empty());
}

TEST(RunnerTest, ShellFormReportsMissingProgramAs127) {
  PosixCommandRunner runner;
  // In shell form the shell itself runs, so a missing program comes back as the shell's 127 and
  // "not found" message rather than -1.
  CommandResult r = runner.run(Command::shell("no-such-program-wexo"));
  EXPECT_EQ(r.status, 127);
  EXPECT_NE(r.err.find("not found"), std::string::npos);
}

TEST(RunnerTest, ShellOrTrueMasksFailure) {
  PosixCommandRunner runner;
  // Shell form keeps redirection, '||' and pipes working.
  EXPECT_EQ(runner.run(Command::shell("false 2>/dev/null || true")).status, 0);
  EXPECT_EQ(runner.run(Command::shell("echo a | tr a b")).out, "b\n");
}

TEST(RunnerTest, TimeOutKillsTheWholeProcessGroup) {
  testing::TempDir dir;
  std::string pidfile = dir.file("grandchild.pid");
  PosixCommandRunner runner;
  // The grandchild outlives its parent's shell unless the group is killed.
  CommandResult r = runner.run(Command{"sh", "-c", "sleep 30 & echo $! > " + pidfile + "; wait"}, 0.5);
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.out, "");
  // On timeout, any captured output is discarded and err holds only the marker text.
  EXPECT_EQ(r.err, "TIMEOUT");
  std::ifstream in(pidfile);
  pid_t grandchild = 0;
  ASSERT_TRUE(in >> grandchild);
  // Killed processes may linger as zombies of init for a moment; poll briefly.
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
    std::string line;
    // The process counts as gone if its stat file is missing or unreadable, or if the state after
    // the command name's closing parenthesis is Z. At most 100 polls of 20 ms give a 2-second
    // bound.
    gone = !stat || !std::getline(stat, line) || line.find(") Z") != std::string::npos;
    if (!gone) usleep(20000);
  }
  EXPECT_TRUE(gone);
}

TEST(RunnerTest, ChildGetsTheFixedPath) {
  // The parent's PATH is made useless, so the child's PATH can only come from CHILD_PATH.
  setenv("PATH", "/nowhere", 1);
  PosixCommandRunner runner;
  CommandResult r = runner.run(Command::shell("echo $PATH"));
  // PATH is reset before the assertions, so a failure cannot leave later tests without a working
  // PATH.
  setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);
  EXPECT_EQ(r.out, std::string(CHILD_PATH) + "\n");
}

TEST(RunnerTest, OutputThatIsNotUtf8IsAFailureResult) {
  PosixCommandRunner runner;
  // printf turns the octal escapes into two bytes that are not UTF-8. The whole result then fails,
  // and the valid "ok" prefix is dropped too.
  CommandResult r = runner.run(Command{"printf", "ok\\377\\376"});
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(r.err.empty());
  CommandResult utf8 = runner.run(Command{"printf", "Café ✓"});
  EXPECT_EQ(utf8.status, 0);
  EXPECT_EQ(utf8.out, "Café ✓");
}

TEST(RunnerTest, StandardInputIsEmpty) {
  PosixCommandRunner runner;
  // If cat inherited a terminal or pipe it could block. The 5-second timeout bounds that, and
  // status 0 with empty output shows its input is at end.
  CommandResult r = runner.run(Command{"cat"}, 5);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

TEST(RunnerTest, Utf8Validation) {
  // The invalid rows cover a truncated sequence, an overlong form, an encoded surrogate, a code
  // point above U+10FFFF and a lone continuation byte.
  struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},           {"plain", true},         {"Caf\xc3\xa9", true}, {"\xe2\x9c\x93", true},
      {"\xf0\x9f\x93\xb6", true}, {"\xc3", false},    {"\xc0\xaf", false},   {"\xed\xa0\x80", false},
      {"\xf4\x90\x80\x80", false}, {"\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

}  // namespace
}  // namespace wexo
