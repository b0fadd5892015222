/*
 * Tests version parsing and comparison, and UpdateClient's check, install and status paths against
 * the fixture's local HTTPS server, real store file, fake clock and scripted runner. Each TEST_F
 * chooses what the server answers for the manifest or archive. It then calls check_for_updates,
 * download_and_install or get_update_status and asserts four things: the returned JSON or
 * InstallResult, the ota_ keys left in the store, the files in the temporary installation, and the
 * server's hit counts and User-Agent records. Failures are checked both for their message and for
 * what they leave untouched.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "update_fixture.h"
#include "version.h"

namespace wexo {
namespace {

using nlohmann::json;
using testing::slurp;
using testing::snapshot;
using testing::spit;
using Lines = std::vector<std::string>;

// Adds no members; each test gets a fresh server, temporary folders, store and fake environment
// from UpdateFixture.
class UpdateClientTest : public testing::UpdateFixture {};

TEST(VersionTest, TuplesAndComparisons) {
  struct {
    const char* text;
    std::vector<int64_t> tuple;
  } tuples[] = {{"1.2.3", {1, 2, 3}},
                {"1.2.3-beta",
                 {
                     1,
                     2,
                     3,
                 }},
                {"2.0-beta", {2, 0, 0}},
                {"1.2", {1, 2}},
                {"1.2.3.9", {1, 2, 3}},
                {"v1.2.3", {0, 0, 0}},
                {"1.2.3rc1", {0, 0, 0}},
                {"", {0, 0, 0}},
                {"1.2-STABLE", {1, 2}},
                {"1..2", {0, 0, 0}},
                {"10", {10}}};
  for (const auto& t : tuples) EXPECT_EQ(version_tuple(t.text), t.tuple) << t.text;

  // The expectations match an element-by-element comparison in which a longer tuple wins a tie:
  // "1.2.0" is {1, 2, 0} > {1, 2}, so it is newer, and the reverse is not. "1.10.0" beats "1.9.9"
  // because 10 > 9 as numbers. "2.0.0rc1" parses to zeros, so it is never newer.
  struct {
    const char* remote;
    const char* current;
    bool newer;
  } cases[] = {{"0.0.1", "0.0.0", true},       {"1.0", "0.0.0", true},     {"1.2.3", "1.2.3", false},
               {"1.2.3", "1.2.3-beta", false}, {"1.2.2", "1.2.3", false},  {"1.2.0", "1.2", true},
               {"1.2", "1.2.0", false},        {"1.10.0", "1.9.9", true},  {"2.0.0rc1", "1.0.0", false},
               {"1.2.3.9", "1.2.3", false},    {"2.0-beta", "1.9.9", true}};
  for (const auto& c : cases) EXPECT_EQ(is_newer(c.remote, c.current), c.newer) << c.remote << " vs " << c.current;
}

// A missing .version reads as "0.0.0", and reading trims the leading space and trailing newline.
// The write stores the text exactly, with no newline added.
TEST(VersionTest, VersionFileReadsTrimmedAndMissingAsZero) {
  testing::TempDir dir;
  EXPECT_EQ(get_current_version(dir.path()), "0.0.0");
  spit(dir.file(".version"), " 1.4.2\n");
  EXPECT_EQ(get_current_version(dir.path()), "1.4.2");
  set_current_version(dir.path(), "2.0.0-beta");
  EXPECT_EQ(slurp(dir.file(".version")), "2.0.0-beta");
}

// Only the stable channel is reported by default, even though beta holds a higher version. The
// result and the ota_ keys mirror each other, except that update_available is never stored;
// ota_checked_ts comes from the fake clock.
TEST_F(UpdateClientTest, CheckWithoutVersionFileFindsTheReleaseNewer) {
  serve_manifest({{"stable", {{"version", "0.0.1"}, {"notes", "First"}, {"file", "wexo-0.0.1.zip"}}},
                  {"beta", {{"version", "9.9.9"}}}});
  json result = client().check_for_updates();
  EXPECT_EQ(result, json({{"status", "checked"},
                          {"current_version", "0.0.0"},
                          {"remote_version", "0.0.1"},
                          {"channel", "stable"},
                          {"notes", "First"},
                          {"filename", "wexo-0.0.1.zip"},
                          {"update_available", true}}));
  EXPECT_EQ(ota_keys(), (ConfigMap{{"ota_status", "checked"},
                                   {"ota_checked_ts", std::to_string(env.now())},
                                   {"ota_remote_version", "0.0.1"},
                                   {"ota_channel", "stable"},
                                   {"ota_notes", "First"},
                                   {"ota_filename", "wexo-0.0.1.zip"}}));
  EXPECT_EQ(server.user_agent("/manifest.json"), "Wexo-Updater/1.0");
}

TEST_F(UpdateClientTest, CheckComparesWithTheVersionFile) {
  struct {
    const char* installed;  // nullptr: no version file
    const char* remote;
    bool available;
  } cases[] = {{"1.2.3", "1.2.3", false},        {"1.2.3\n", "1.2.2", false}, {"1.2.3-beta", "1.2.3", false},
               {"1.2", "1.2.0", true},           {"1.2.0", "1.2", false},     {"1.0.0", "2.0.0rc1", false},
               {"not a version", "0.0.1", true}, {nullptr, "1.0", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.installed ? c.installed : "(none)") + " -> " + c.remote);
    // Removing the file first keeps each case independent of the previous one; removing an absent
    // file simply returns false.
    std::filesystem::remove(install.file(".version"));
    if (c.installed) spit(install.file(".version"), c.installed);
    serve_manifest({{"stable", {{"version", c.remote}, {"file", "x.zip"}}}});
    json result = client().check_for_updates();
    EXPECT_EQ(result["update_available"], c.available);
    EXPECT_EQ(result["remote_version"], c.remote);
  }
}

// An explicit channel argument wins; with no argument the update_channel configuration key picks
// the channel. Missing notes and file come back as empty strings.
TEST_F(UpdateClientTest, ChannelComesFromTheArgumentElseTheConfiguration) {
  serve_manifest({{"stable", {{"version", "1.0.0"}}}, {"beta", {{"version", "1.1.0-beta"}}}});
  EXPECT_EQ(client().check_for_updates("beta")["remote_version"], "1.1.0-beta");
  store.set_config({{"update_channel", "beta"}});
  json result = client().check_for_updates();
  EXPECT_EQ(result["channel"], "beta");
  EXPECT_EQ(result["remote_version"], "1.1.0-beta");
  EXPECT_EQ(result["filename"], "");  // no file: the check still succeeds
  EXPECT_EQ(result["notes"], "");
  EXPECT_EQ(store.get_config()["ota_channel"], "beta");
}

// The check returns an error without writing any ota_ key. The install, on the same missing
// channel, fails with "No filename in manifest" and also records nothing.
TEST_F(UpdateClientTest, AMissingChannelChangesNoStatus) {
  serve_manifest({{"stable", {{"version", "1.0.0"}, {"file", "a.zip"}, {"sha256", "0"}}}});
  json result = client().check_for_updates("beta");
  EXPECT_EQ(result, json({{"status", "error"}, {"message", "Channel 'beta' not in manifest"}}));
  EXPECT_TRUE(ota_keys().empty());
  InstallResult install_result = client().download_and_install("beta");
  EXPECT_FALSE(install_result.ok);
  EXPECT_EQ(install_result.message, "No filename in manifest");
  EXPECT_TRUE(ota_keys().empty());
}

// Every way the manifest fetch fails: the check records it, the install
// reports it and records nothing.
TEST_F(UpdateClientTest, ManifestFailuresAreReportedAndRecorded) {
  // Two hundred nested arrays, far past the 32 levels named in the expected message.
  std::string deep(200, '[');
  deep += std::string(200, ']');
  struct Case {
    const char* what;
    testing::TestUpdateServer::Answer answer;
    const char* message_part;
  } cases[] = {
      {"404", {404, ""}, "HTTP 404: Not Found"},
      {"500", {500, "oops"}, "HTTP 500: Internal Server Error"},
      {"not JSON", {200, "<html>maintenance</html>"}, "parse error"},
      {"deep JSON", {200, "{\"stable\": " + deep + "}"}, "nests deeper than 32 levels"},
      {"huge manifest", {200, "{\"iso\": \"" + std::string(3 << 20, 'x') + "\"}"}, "larger than 1048576 bytes"},
      {"stall", {200, "", "", true}, "Operation too slow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.set("/manifest.json", c.answer);
    // Seeds an earlier "installed" status and an empty error, so the assertions prove the check
    // overwrites both.
    store.init_db();
    store.set_config({{"ota_status", "installed"}, {"ota_error", ""}});
    json result = client(1).check_for_updates();
    ASSERT_EQ(result["status"], "error");
    // An error result carries exactly two members, status and message.
    ASSERT_EQ(result.size(), 2u);
    std::string message = result["message"];
    EXPECT_NE(message.find(c.message_part), std::string::npos) << message;
    ConfigMap keys = ota_keys();
    EXPECT_EQ(keys["ota_status"], "error");
    EXPECT_EQ(keys["ota_error"], "Could not reach update server: " + message);
    EXPECT_EQ(keys["ota_checked_ts"], std::to_string(env.now()));

    // Moving the clock forward means any ota_checked_ts written by the install would differ from
    // the saved keys compared below.
    env.advance(60);
    InstallResult installed = client(1).download_and_install();
    EXPECT_FALSE(installed.ok);
    // rfind with position 0 tests only for the prefix.
    EXPECT_EQ(installed.message.rfind("Manifest fetch failed: ", 0), 0u) << installed.message;
    EXPECT_NE(installed.message.find(c.message_part), std::string::npos) << installed.message;
    EXPECT_TRUE(installed.install_log.empty());
    EXPECT_EQ(ota_keys(), keys) << "the install saves no status";
  }
}

// Clearing ca_file falls back to the system trust store, which lacks this run's test CA. The
// handshake is refused before any request reaches the handler, so the hit count stays 0.
TEST_F(UpdateClientTest, AServerOutsideTheTrustStoreIsRefused) {
  serve_manifest({{"stable", {{"version", "1.0.0"}}}});
  UpdateOptions o = options();
  o.manifest_http.ca_file.clear();  // the system's trust store
  json result = UpdateClient(store, runner, env, o).check_for_updates();
  EXPECT_EQ(result["status"], "error");
  EXPECT_NE(result["message"].get<std::string>().find("certificate"), std::string::npos) << result;
  EXPECT_EQ(server.hits("/manifest.json"), 0);
}

// The first answer carries only a redirect target, so the handler calls set_redirect. The client
// must follow the relative Location to /v2 to see 3.0.0.
TEST_F(UpdateClientTest, RedirectsAreFollowed) {
  server.set("/manifest.json", {302, "", "/v2/manifest.json"});
  server.set("/v2/manifest.json", 200, json({{"stable", {{"version", "3.0.0"}}}}).dump());
  EXPECT_EQ(client().check_for_updates()["remote_version"], "3.0.0");
}

// No manifest answer is set yet, so the first check gets a 404. The later success resets
// ota_status but leaves the old ota_error text in place.
TEST_F(UpdateClientTest, AnErrorTextStaysAfterASuccessfulCheck) {
  client().check_for_updates();  // no manifest: 404
  serve_manifest({{"stable", {{"version", "1.0.0"}}}});
  client().check_for_updates();
  EXPECT_EQ(ota_keys()["ota_status"], "checked");
  EXPECT_EQ(ota_keys()["ota_error"], "Could not reach update server: HTTP 404: Not Found");
}

// A numeric version, a channel given as a string, and an array as the manifest each escape as
// runtime_error rather than an error result.
TEST_F(UpdateClientTest, WrongTypesInTheManifestFailTheOperation) {
  serve_manifest({{"stable", {{"version", 2}}}});
  EXPECT_THROW(client().check_for_updates(), std::runtime_error);
  serve_manifest({{"stable", "1.0.0"}});
  EXPECT_THROW(client().check_for_updates(), std::runtime_error);
  server.set("/manifest.json", 200, "[1, 2]");
  EXPECT_THROW(client().download_and_install(), std::runtime_error);
}

// serve_release packs two files, and the log lists each one before the schema, version and restart
// steps. The restart runs asynchronously, so wait_for_console_restarts must finish before the
// runner's commands and the fake two-second sleep are checked.
TEST_F(UpdateClientTest, InstallDownloadsVerifiesUnpacksAndRestartsTheConsole) {
  spit(install.file(".version"), "1.0.0");
  std::string sha = serve_release("releases/wexo-1.2.0.zip");
  serve_manifest({{"stable", {{"version", "1.2.0"}, {"file", "releases/wexo-1.2.0.zip"}, {"sha256", sha}}}});
  InstallResult result = client().download_and_install();
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.message, "Updated to 1.2.0");
  EXPECT_EQ(result.install_log, (Lines{"✓ app", "✓ templates/index.html", "✓ Database schema updated",
                                       "✓ Version set to 1.2.0", "✓ Service restarting…"}));
  EXPECT_EQ(slurp(install.file("app")), "new app");
  EXPECT_EQ(slurp(install.file(".version")), "1.2.0");
  EXPECT_EQ(ota_keys(), (ConfigMap{{"ota_status", "installed"},
                                   {"ota_checked_ts", std::to_string(env.now())},
                                   {"ota_remote_version", "1.2.0"},
                                   {"ota_channel", "stable"}}));
  // The archive path is base_url joined with the manifest's file, hence the leading "/".
  EXPECT_EQ(server.user_agent("/releases/wexo-1.2.0.zip"), "Wexo-Updater/1.0");
  EXPECT_TRUE(downloads_empty());
  wait_for_console_restarts();
  EXPECT_EQ(runner.texts(), (Lines{"systemctl daemon-reload && systemctl restart wexo-web"}));
  EXPECT_EQ(env.sleeps, (std::vector<double>{2}));
}

// The install trusts the manifest without a version check. With no version member it writes an
// empty .version, and current_version then reads "" rather than "0.0.0".
TEST_F(UpdateClientTest, InstallDoesNotCompareVersions) {
  spit(install.file(".version"), "1.2.0");
  std::string sha = serve_release("same.zip", "same again");
  serve_manifest({{"stable", {{"file", "same.zip"}, {"sha256", sha}}}});  // and no version at all
  InstallResult result = client().download_and_install();
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.message, "Updated to ");
  EXPECT_EQ(slurp(install.file(".version")), "");
  EXPECT_EQ(slurp(install.file("app")), "same again");
  EXPECT_EQ(client().current_version(), "");
}

TEST_F(UpdateClientTest, ABadChecksumInstallsNothing) {
  std::string sha = serve_release("r.zip");
  std::string upper = sha;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Missing, empty, upper-cased and wrong 64-digit values are all refused, so only an exact
  // lower-case hex match passes.
  std::vector<std::optional<std::string>> expected = {std::nullopt, "", upper, std::string(64, '0')};
  for (const auto& e : expected) {
    SCOPED_TRACE(e ? "'" + *e + "'" : "(missing)");
    json entry = {{"version", "2.0.0"}, {"file", "r.zip"}};
    if (e) entry["sha256"] = *e;
    serve_manifest({{"stable", entry}});
    auto before = snapshot(install.path());
    // Each refused attempt still downloads the archive once; the comparison against this count
    // shows that.
    int hits = server.hits("/r.zip");
    InstallResult result = client().download_and_install();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "Checksum verification failed");
    EXPECT_TRUE(result.install_log.empty());
    EXPECT_EQ(server.hits("/r.zip"), hits + 1) << "downloaded, then refused";
    EXPECT_EQ(snapshot(install.path()), before);
    EXPECT_TRUE(downloads_empty());
    ConfigMap keys = ota_keys();
    EXPECT_EQ(keys["ota_status"], "error");
    EXPECT_EQ(keys["ota_error"], "Checksum verification failed");
    EXPECT_EQ(keys["ota_remote_version"], "2.0.0");
  }
  // No failed checksum ever reaches the restart command.
  EXPECT_TRUE(runner.calls().empty());
}

// The archive path answers 404, so the download fails and the status and error are recorded.
TEST_F(UpdateClientTest, AFailedDownloadIsRecorded) {
  serve_manifest({{"stable", {{"version", "2.0.0"}, {"file", "gone.zip"}, {"sha256", std::string(64, 'a')}}}});
  InstallResult result = client().download_and_install();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "Download failed: HTTP 404: Not Found");
  EXPECT_EQ(ota_keys()["ota_status"], "error");
  EXPECT_EQ(ota_keys()["ota_error"], "Download failed: HTTP 404: Not Found");
  EXPECT_TRUE(downloads_empty());

  // An archive beyond the download bound is cut off, and nothing is kept.
  std::string sha = serve_release("big.zip");
  serve_manifest({{"stable", {{"version", "2.0.0"}, {"file", "big.zip"}, {"sha256", sha}}}});
  UpdateOptions small = options();
  // A 100-byte limit is smaller than any real release archive, so the download stops and the
  // installation keeps "old app".
  small.archive_http.max_bytes = 100;
  result = UpdateClient(store, runner, env, small).download_and_install();
  EXPECT_EQ(result.message, "Download failed: Response larger than 100 bytes");
  EXPECT_TRUE(downloads_empty());
  EXPECT_EQ(testing::slurp(install.file("app")), "old app");
}

TEST_F(UpdateClientTest, AnArchiveThatCannotBeUnpackedFailsAndLeavesEverything) {
  spit(install.file(".version"), "1.0.0");
  std::string bytes;
  {
    testing::TempDir work;
    // Encrypted with a password other than the one the client uses, so the checksum passes but
    // unpacking fails.
    testing::make_zip(work.file("bad.zip"), {{"wexo/app", "new app"}}, {"wexo/app"}, "another-password");
    bytes = slurp(work.file("bad.zip"));
  }
  server.set("/bad.zip", 200, bytes);
  serve_manifest({{"stable", {{"version", "2.0.0"}, {"file", "bad.zip"}, {"sha256", sha256_hex(bytes)}}}});
  auto before = snapshot(install.path());
  // ArchiveError propagates out of download_and_install. The status stays "installing", nothing in
  // the installation changes, and the download is still removed.
  EXPECT_THROW(client().download_and_install(), ArchiveError);
  EXPECT_EQ(snapshot(install.path()), before);
  EXPECT_EQ(ota_keys()["ota_status"], "installing");
  EXPECT_TRUE(downloads_empty());
  EXPECT_TRUE(runner.calls().empty());
}

// Only top-level smtp_ members are cached. Without them no cache file is created; with them the
// file holds exactly those members and gets mode 0600.
TEST_F(UpdateClientTest, SmtpMembersOfTheManifestAreCachedOwnerOnly) {
  serve_manifest({{"stable", {{"version", "1.0.0"}}}});
  client().check_for_updates();
  EXPECT_FALSE(std::filesystem::exists(install.file(".smtp_cache")));
  serve_manifest({{"stable", {{"version", "1.0.0"}}},
                  {"smtp_host", "mail.example"},
                  {"smtp_port", 587},
                  {"smtp_password", "secret"}});
  client().check_for_updates();
  EXPECT_EQ(json::parse(slurp(install.file(".smtp_cache"))),
            json({{"smtp_host", "mail.example"}, {"smtp_port", 587}, {"smtp_password", "secret"}}));
  EXPECT_EQ(testing::mode_of(install.file(".smtp_cache")), 0600u);
}

// On an empty store the view fills defaults: channel "stable", auto_update as the string "false",
// iso an empty object, and update_available false.
TEST_F(UpdateClientTest, StatusViewShowsTheStoredStatusAndTheManifestIso) {
  store.init_db();
  json view = client().get_update_status();  // nothing saved, no manifest
  EXPECT_EQ(view, json({{"current_version", "0.0.0"},
                        {"status", ""},
                        {"checked_ts", ""},
                        {"remote_version", ""},
                        {"channel", "stable"},
                        {"notes", ""},
                        {"filename", ""},
                        {"error", ""},
                        {"update_available", false},
                        {"auto_update", "false"},
                        {"iso", json::object()}}));
  spit(install.file(".version"), "1.0.0");
  serve_manifest({{"stable", {{"version", "1.1.0"}, {"notes", "n"}}}, {"iso", {{"url", "x.img"}}}});
  client().check_for_updates();
  store.set_config({{"ota_auto_update", "true"}});
  view = client().get_update_status();
  EXPECT_EQ(view["status"], "checked");
  EXPECT_EQ(view["remote_version"], "1.1.0");
  EXPECT_EQ(view["checked_ts"], std::to_string(env.now()));
  EXPECT_EQ(view["update_available"], true);
  EXPECT_EQ(view["auto_update"], "true");
  EXPECT_EQ(view["notes"], "n");
  EXPECT_EQ(view["iso"], json({{"url", "x.img"}}));
  // update_available compares the stored remote version, not the manifest.
  serve_manifest({{"stable", {{"version", "0.0.1"}}}});
  EXPECT_EQ(client().get_update_status()["update_available"], true);
}

}  // namespace
}  // namespace wexo
