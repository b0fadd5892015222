/*
 * Runs the built updater binary as a real child process against a temporary installation and a
 * local update server, then checks its standard output, its log lines on standard error, its exit
 * status and the files it changes. SetUp copies the binary into the install directory and exports
 * the variables that point it at the test server, the test CA, the result database and the restart
 * marker. TearDown removes those variables before the base fixture cleans up. Each test serves a
 * manifest or archive, runs updater with arguments and inspects the outcome.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "update_fixture.h"

namespace wexo {
namespace {

using nlohmann::json;
using testing::q;
using testing::slurp;
using testing::spit;

// The updater program as a real process, installed in a temporary
// installation (its own directory is the install directory) and pointed at
// the local update server through the installation's setting variables.
class UpdaterProgramTest : public testing::UpdateFixture {
 protected:
  // The program appends its console restart command to this file instead of running it, so the
  // file exists only once an install has reached the restart step.
  std::string marker = data.file("restarts");

  void SetUp() override {
    UpdateFixture::SetUp();
    // The skip message gives the reason: these tests don't run when /opt/wexo exists.
    if (std::filesystem::exists("/opt/wexo")) GTEST_SKIP() << "a real installation exists in /opt/wexo";
    std::filesystem::copy_file(WEXO_UPDATER_BIN, install.file("updater"));
    // Mode 0755 lets the shell execute the copied binary.
    std::filesystem::permissions(install.file("updater"), std::filesystem::perms(0755));
    ::setenv("WMON_DB", data.file("results.db").c_str(), 1);
    ::setenv("WEXO_UPDATE_SERVER_URL", server.url().c_str(), 1);
    ::setenv("WEXO_TEST_ONLY_CA_FILE", testing::TestCa::get().ca_file.c_str(), 1);
    ::setenv("WEXO_TEST_ONLY_RESTART_MARKER", marker.c_str(), 1);
  }
  void TearDown() override {
    // Unsetting keeps later tests in the same process from inheriting these settings.
    for (const char* v :
         {"WMON_DB", "WEXO_UPDATE_SERVER_URL", "WEXO_TEST_ONLY_CA_FILE", "WEXO_TEST_ONLY_RESTART_MARKER"})
      ::unsetenv(v);
    UpdateFixture::TearDown();
  }

  CommandResult updater(const std::string& args) {
    PosixCommandRunner real;
    // The args are appended unquoted, so an empty string runs the program with no argument, which
    // main treats as check; 60 is the timeout.
    return real.run(Command::shell(q(install.file("updater")) + " " + args), 60);
  }
};

TEST_F(UpdaterProgramTest, CheckPrintsTheResultInKeyOrder) {
  spit(install.file(".version"), "1.0.0");
  serve_manifest({{"stable", {{"version", "1.2.0"}, {"notes", "Faster"}, {"file", "w.zip"}}}});
  // Both runs must print the same lines, in alphabetical key order, with the boolean printed as
  // True.
  for (const std::string args : {"check", ""}) {
    CommandResult r = updater(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "channel: stable\ncurrent_version: 1.0.0\nfilename: w.zip\nnotes: Faster\nremote_version: 1.2.0\n"
              "status: checked\nupdate_available: True\n");
    EXPECT_NE(r.err.find("INFO:wexo.updater:Manifest fetched from " + server.url() + "/manifest.json\n"),
              std::string::npos)
        << r.err;
  }
  // An HTTP 500 reply becomes a printed error status, and the exit status stays 0.
  server.set("/manifest.json", 500, "");
  CommandResult r = updater("check");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "message: HTTP 500: Internal Server Error\nstatus: error\n");
}

TEST_F(UpdaterProgramTest, InstallPrintsTheOutcomeAndWaitsForTheRestart) {
  std::string sha = serve_release("wexo-1.2.0.zip");
  serve_manifest({{"stable", {{"version", "1.2.0"}, {"file", "wexo-1.2.0.zip"}, {"sha256", sha}}}});
  CommandResult r = updater("install");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "OK: Updated to 1.2.0\n✓ app\n✓ templates/index.html\n✓ Database schema updated\n"
            "✓ Version set to 1.2.0\n✓ Service restarting…\n");
  EXPECT_EQ(slurp(install.file("app")), "new app");
  EXPECT_EQ(slurp(install.file(".version")), "1.2.0");
  // The program ended only after its delayed restart had run.
  EXPECT_EQ(slurp(marker), "systemctl daemon-reload && systemctl restart wexo-web\n");
  EXPECT_NE(r.err.find("INFO:wexo.updater:Update to 1.2.0 installed successfully\n"), std::string::npos) << r.err;
}

TEST_F(UpdaterProgramTest, AFailedInstallSaysFail) {
  // No manifest is served, so the server answers 404.
  CommandResult r = updater("install");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "FAIL: Manifest fetch failed: HTTP 404: Not Found\n");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(UpdaterProgramTest, AnArchiveThatCannotBeUnpackedEndsWithAFailureStatus) {
  std::string bytes;
  {
    testing::TempDir work;
    testing::make_zip(work.file("bad.zip"), {{"wexo/app", "x"}}, {"wexo/app"}, "another-password");
    bytes = slurp(work.file("bad.zip"));
  }
  server.set("/bad.zip", 200, bytes);
  serve_manifest({{"stable", {{"version", "2.0.0"}, {"file", "bad.zip"}, {"sha256", sha256_hex(bytes)}}}});
  // The checksum matches, so only unpacking fails; that failure escapes download_and_install,
  // giving a nonzero exit, empty output and the old app.
  CommandResult r = updater("install");
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("updater: Cannot read archive member 'wexo/app'"), std::string::npos) << r.err;
  EXPECT_EQ(slurp(install.file("app")), "old app");
}

TEST_F(UpdaterProgramTest, AnyOtherWordDoesNothing) {
  // main returns before logging is set up or any request is made.
  CommandResult r = updater("frobnicate");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(server.hits("/manifest.json"), 0);
}

}  // namespace
}  // namespace wexo
