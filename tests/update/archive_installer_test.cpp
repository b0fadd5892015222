/*
 * Tests install_zip against real archives built by the zip tool or Python's zipfile, installed
 * into an Installation of old files. Each test builds an archive in a work folder, installs it and
 * checks the returned lines, one "✓ relative path" per written member and one "⛔ BLOCKED" line per
 * refused one, plus file contents, modes and before/after snapshots. Failure cases expect an
 * ArchiveError holding a message fragment and an unchanged snapshot; hostile cases run under
 * ArchiveLimits. FileSwap's staging and rollback, the install lock and relative_member_name are
 * tested on their own.
 */
#include "archive_installer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "archive_fixture.h"
#include "file_lock.h"
#include "file_swap.h"
#include "settings.h"

namespace wexo {
namespace {

using testing::make_raw_zip;
using testing::make_zip;
using testing::mode_of;
using testing::slurp;
using testing::snapshot;
using testing::spit;
using testing::TempDir;
using Lines = std::vector<std::string>;

// The installation's configured password, so encrypted archives are ones install_zip can open
// without being given a password.
const std::string PASSWORD = settings().archive_password;

// An installation as updates find it: programs, scripts, templates, static
// files, state files.
struct Installation {
  TempDir dir;
  Installation() {
    spit(dir.file("app"), "old app");
    spit(dir.file("monitor"), "old monitor");
    spit(dir.file("install.sh"), "#!/bin/sh\necho old\n");
    ::chmod(dir.file("install.sh").c_str(), 0755);
    spit(dir.file("db"), "old db");
    ::chmod(dir.file("db").c_str(), 0600);
    spit(dir.file("templates/index.html"), "old index");
    spit(dir.file("static/logo.png"), "old logo");
    spit(dir.file(".version"), "1.0.0");
  }
  std::string path(const std::string& rel) const { return dir.file(rel); }
};

class ArchiveInstallerTest : public ::testing::Test {
 protected:
  Installation inst;
  TempDir work;
  // One archive path shared by every step of a test.
  std::string zip = work.file("update.zip");
};

// The release layout, plain and encrypted with the installation's password.
TEST_F(ArchiveInstallerTest, InstallsTopFolderMembersInArchiveOrderPlainAndEncrypted) {
  for (std::string password : {std::string(), PASSWORD}) {
    SCOPED_TRACE(password.empty() ? "plain" : "encrypted");
    // The zip tool adds to an existing archive, so the previous round's archive is removed first.
    std::filesystem::remove(zip);
    // The password is part of the content, so the encrypted round writes a different text than the
    // plain one and shows it really replaced the file.
    make_zip(zip, {{"top/app", "new app " + password}, {"top/templates/index.html", "new index"}},
             {"top/app", "top/templates/index.html"}, password);
    Lines lines = install_zip(zip, inst.dir.path());
    // Lines come in archive order, each member with its first folder removed.
    EXPECT_EQ(lines, (Lines{"✓ app", "✓ templates/index.html"}));
    EXPECT_EQ(slurp(inst.path("app")), "new app " + password);
    EXPECT_EQ(slurp(inst.path("templates/index.html")), "new index");
    EXPECT_EQ(slurp(inst.path("monitor")), "old monitor");
    EXPECT_TRUE(std::filesystem::exists(zip)) << "the archive is the caller's to delete";
  }
}

TEST_F(ArchiveInstallerTest, TopLevelMembersLoseTheirFirstComponent) {
  // Without a top folder "app" stays "app", but "templates/index.html" loses "templates/" and
  // becomes "index.html", a name outside the maps, so nothing is written for it.
  make_zip(zip, {{"app", "top-level app"}, {"templates/index.html", "lost"}}, {"app", "templates/index.html"});
  EXPECT_EQ(install_zip(zip, inst.dir.path()), (Lines{"✓ app"}));
  EXPECT_EQ(slurp(inst.path("app")), "top-level app");
  EXPECT_EQ(slurp(inst.path("templates/index.html")), "old index");
  EXPECT_FALSE(std::filesystem::exists(inst.path("index.html")));
}

TEST_F(ArchiveInstallerTest, FolderEntriesAndNamesOutsideTheMapsGiveNoLine) {
  // Only known names such as app and paths under templates/ or static/ are written; README,
  // other/x and the differently cased Install.sh give no line, nor do the folder entries -r adds.
  make_zip(zip,
           {{"top/README", "readme"},
            {"top/other/x", "x"},
            {"top/templates/a.html", "a"},
            {"top/static/img/b.png", "b"},
            {"top/Install.sh", "case differs"}},
           {"top"});
  Lines lines = install_zip(zip, inst.dir.path());
  std::sort(lines.begin(), lines.end());  // zip -r walks folders in directory order
  EXPECT_EQ(lines, (Lines{"✓ static/img/b.png", "✓ templates/a.html"}));
  EXPECT_EQ(slurp(inst.path("static/img/b.png")), "b");
  EXPECT_FALSE(std::filesystem::exists(inst.path("README")));
  EXPECT_FALSE(std::filesystem::exists(inst.path("other")));
  EXPECT_FALSE(std::filesystem::exists(inst.path("Install.sh")));
}

TEST_F(ArchiveInstallerTest, RefusesEveryMemberThatWouldLeaveItsFolder) {
  TempDir outside;
  spit(outside.file("target"), "outside");
  // monitor becomes a link to an existing file outside, db a link to a missing file outside;
  // writing through either must be refused.
  std::filesystem::remove(inst.path("monitor"));
  ::symlink(outside.file("target").c_str(), inst.path("monitor").c_str());
  std::filesystem::remove(inst.path("db"));
  ::symlink(outside.file("missing").c_str(), inst.path("db").c_str());  // a link to nothing, outside
  // The rest after top/templates/ is an absolute path, so the name holds a doubled slash followed
  // by a path outside.
  const std::string absolute_rest = "top/templates/" + outside.file("abs");
  make_raw_zip(zip, {{"top/templates/../app", "escaped"},
                     {absolute_rest, "absolute"},
                     {"top/monitor", "through link"},
                     {"top/db", "through dangling link"},
                     {"top/static/../../x", "two up"},
                     {"top/static/ok.css", "fine"}});
  // Snapshot of the outside folder to prove nothing was written through either link.
  auto before_outside = snapshot(outside.path());
  Lines lines = install_zip(zip, inst.dir.path());
  // Each bad member gets its own BLOCKED line and installing goes on, so the harmless last member
  // is still written.
  EXPECT_EQ(lines,
            (Lines{"⛔ BLOCKED (path traversal attempt): 'top/templates/../app'",
                   "⛔ BLOCKED (path traversal attempt): '" + absolute_rest + "'",
                   "⛔ BLOCKED (path traversal attempt): 'top/monitor'", "⛔ BLOCKED (path traversal attempt): 'top/db'",
                   "⛔ BLOCKED (path traversal attempt): 'top/static/../../x'", "✓ static/ok.css"}));
  EXPECT_EQ(snapshot(outside.path()), before_outside);
  EXPECT_EQ(slurp(inst.path("app")), "old app");
  // Nothing lands one level above the installation for the two-up member.
  EXPECT_FALSE(std::filesystem::exists(inst.dir.path() + "/../x"));
  EXPECT_EQ(slurp(inst.path("static/ok.css")), "fine");
}

TEST_F(ArchiveInstallerTest, ALinkInsideTheInstallationIsFollowed) {
  ::symlink("app", inst.path("updater").c_str());  // updater -> app, both inside
  make_raw_zip(zip, {{"top/updater", "via link"}});
  EXPECT_EQ(install_zip(zip, inst.dir.path()), (Lines{"✓ updater"}));
  // The write goes through the link into its target, app.
  EXPECT_EQ(slurp(inst.path("app")), "via link");
}

TEST_F(ArchiveInstallerTest, ADuplicateMemberIsWrittenTwiceAndTheLaterStays) {
  make_raw_zip(zip, {{"top/app", "first"}, {"top/app", "second"}});
  // Both copies are written and reported, in archive order.
  EXPECT_EQ(install_zip(zip, inst.dir.path()), (Lines{"✓ app", "✓ app"}));
  EXPECT_EQ(slurp(inst.path("app")), "second");
}

TEST_F(ArchiveInstallerTest, ExistingFilesKeepTheirPermissionsNewFilesGetTheDefault) {
  make_zip(zip, {{"top/install.sh", "#!/bin/sh\necho new\n"}, {"top/db", "new db"}, {"top/firstboot", "new"}},
           {"top/install.sh", "top/db", "top/firstboot"}, PASSWORD);
  install_zip(zip, inst.dir.path());
  EXPECT_EQ(slurp(inst.path("install.sh")), "#!/bin/sh\necho new\n");
  EXPECT_EQ(mode_of(inst.path("install.sh")), 0755u);
  EXPECT_EQ(mode_of(inst.path("db")), 0600u);
  // umask can only be read by setting it, so it is set to 0 and put straight back.
  mode_t mask = ::umask(0);
  ::umask(mask);
  // A new file gets 0666 less the process umask, for example 0644 under a 022 mask.
  EXPECT_EQ(mode_of(inst.path("firstboot")), 0666u & ~mask);
  // Running the replaced script shows it kept its execute bit and holds the new text.
  testing::sh(testing::q(inst.path("install.sh")));  // still runs
}

// Every way an archive can fail leaves the installation as it was.
TEST_F(ArchiveInstallerTest, AFailingArchiveChangesNothing) {
  struct Case {
    const char* what;
    std::function<void(const std::string& zip)> build;
    const char* message_part;
  };
  const std::vector<std::pair<std::string, std::string>> release = {
      {"top/app", "new app"}, {"top/templates/new.html", "new"}, {"top/static/css/new.css", "new css"}};
  const std::vector<std::string> all = {"top/app", "top/templates/new.html", "top/static/css/new.css"};
  std::vector<Case> cases = {
      {"not a zip", [](const std::string& z) { spit(z, "this is no archive"); }, "Cannot open archive"},
      {"another password", [&](const std::string& z) { make_zip(z, release, all, "not-the-password"); },
       "Cannot read archive member"},
      {"damaged stored member",
       [&](const std::string& z) {
         // -0 stores members uncompressed, so the sixteen A's appear verbatim in the archive and
         // changing one breaks the member's CRC.
         make_zip(z, {{"top/app", "new app"}, {"top/templates/new.html", "AAAAAAAAAAAAAAAA"}},
                  {"top/app", "top/templates/new.html"}, "", "-0");
         std::string bytes = slurp(z);
         bytes.replace(bytes.find("AAAAAAAAAAAAAAAA"), 1, "B");
         spit(z, bytes);
       },
       "CRC"},
      {"damaged encrypted member",
       [&](const std::string& z) {
         // Large members, so the middle of the file is inside member data.
         make_zip(z,
                  {{"top/app", std::string(20000, 'a')},
                   {"top/templates/new.html", std::string(20000, 'b')},
                   {"top/static/css/new.css", std::string(20000, 'c')}},
                  all, PASSWORD, "-0");
         std::string bytes = slurp(z);
         size_t at = bytes.size() / 2;
         // XOR with 0x55 changes the byte whatever its value.
         bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
         spit(z, bytes);
       },
       "Cannot read archive member 'top/"},
      {"a folder where a file goes",
       [&](const std::string& z) {
         // static/zzz.css comes after app in the archive and is a directory in the installation,
         // so the failure arrives after app was already read; the unchanged snapshot shows app was
         // not replaced either.
         make_zip(z, {{"top/app", "x"}, {"top/static/css/new.css/inner", "y"}, {"top/static/zzz.css", "z"}},
                  {"top/app", "top/static/zzz.css", "top/static/css/new.css/inner"});
       },
       "zzz.css: Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Installation fresh;
    // Only this case needs a folder in the way, set up in the fresh installation before building.
    if (std::string(c.what) == "a folder where a file goes") {
      std::filesystem::create_directories(fresh.path("static/zzz.css"));
      spit(fresh.path("static/zzz.css/keep"), "k");
    }
    std::filesystem::remove(zip);
    c.build(zip);
    auto before = snapshot(fresh.dir.path());
    try {
      install_zip(zip, fresh.dir.path());
      ADD_FAILURE() << "no failure";
    } catch (const ArchiveError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
    // The snapshot covers kinds, modes, contents and link targets, so any partial write shows
    // here.
    EXPECT_EQ(snapshot(fresh.dir.path()), before);
  }
}

TEST_F(ArchiveInstallerTest, HostileArchivesFailCleanlyWithAMessage) {
  struct Case {
    const char* what;
    std::function<void(const std::string& zip)> build;
    ArchiveLimits limits;
    const char* message_part;
  };
  ArchiveLimits small;
  // 1 MiB per member, 3 MiB in all.
  small.max_member_bytes = 1 << 20;
  small.max_total_bytes = 3 << 20;
  ArchiveLimits few;
  few.max_members = 50;
  std::vector<Case> cases = {
      {"a member bigger than allowed",
       [](const std::string& z) {
         // 2 MiB of zeros compresses to almost nothing, so it is the unpacked size that exceeds
         // the 1 MiB bound.
         make_zip(z, {{"top/app", std::string(2 << 20, '\0')}}, {"top/app"}, PASSWORD);
       },
       small, "larger than the allowed"},
      {"more in all than allowed",
       [](const std::string& z) {
         std::vector<std::pair<std::string, std::string>> files;
         std::vector<std::string> names;
         for (int i = 0; i < 4; ++i) {
           // Each file is 921600 bytes, under the 1048576 per member, but four make 3686400, over
           // the 3145728 total.
           files.push_back({"top/static/f" + std::to_string(i), std::string(900 << 10, 'x')});
           names.push_back("top/static/f" + std::to_string(i));
         }
         make_zip(z, files, names);
       },
       small, "more than the allowed"},
      {"thousands of members",
       [](const std::string& z) {
         std::vector<std::pair<std::string, std::string>> members;
         // The default limits refuse 3000 members.
         for (int i = 0; i < 3000; ++i) members.push_back({"top/static/" + std::to_string(i), "x"});
         make_raw_zip(z, members);
       },
       {},
       "members; at most"},
      {"many members for a small bound",
       [](const std::string& z) {
         std::vector<std::pair<std::string, std::string>> members;
         // 51 members are one more than the bound of 50.
         for (int i = 0; i < 51; ++i) members.push_back({"top/static/" + std::to_string(i), "x"});
         make_raw_zip(z, members);
       },
       few, "members; at most"},
      {"a control character in a name",
       [](const std::string& z) {
         make_raw_zip(z, {{"top/app", "x"}, {"top/templates/a\x01.html", "y"}});
       },
       {},
       "control character"},
      {"a line break in a name",
       [](const std::string& z) {
         make_raw_zip(z, {{"top/templates/a\nb", "y"}});
       },
       {},
       "control character"},
      {"a NUL in a name",
       [](const std::string& z) {
         make_raw_zip(z, {{"top/appQevil", "x"}});
         std::string bytes = slurp(z);
         // Both copies of the name, in the local header and the central directory, are patched;
         // index 7 is the Q after "top/app". Each search starts again from the top, which ends
         // because a patched copy no longer matches.
         for (size_t at = bytes.find("top/appQevil"); at != std::string::npos; at = bytes.find("top/appQevil"))
           bytes[at + 7] = '\0';
         spit(z, bytes);
       },
       {},
       "'top/app\\x00evil' contains a control character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Installation fresh;
    std::filesystem::remove(zip);
    c.build(zip);
    auto before = snapshot(fresh.dir.path());
    try {
      Lines lines = install_zip(zip, fresh.dir.path(), c.limits);
      ADD_FAILURE() << "installed " << lines.size() << " lines";
    } catch (const ArchiveError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
    EXPECT_EQ(snapshot(fresh.dir.path()), before);
  }
}

TEST_F(ArchiveInstallerTest, ASecondInstallWaitsForTheFirst) {
  make_zip(zip, {{"top/app", "new app"}}, {"top/app"});
  std::atomic<bool> done{false};
  std::thread second;
  {
    // Holding the install lock makes the second thread's install_zip wait for it.
    FileLock first(inst.path(".update.lock"), FileLock::Mode::Wait);
    ASSERT_TRUE(first.held());
    second = std::thread([&] {
      install_zip(zip, inst.dir.path());
      done = true;
    });
    // After 300 ms the waiting install has neither finished nor touched app.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done.load());
    EXPECT_EQ(slurp(inst.path("app")), "old app");
  }
  // Leaving the block released the lock, so the waiting install can finish.
  second.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(slurp(inst.path("app")), "new app");
}

// A rename that fails half-way through puts back what was already replaced.
TEST(FileSwapTest, AFailedMovePutsBackWhatWasReplaced) {
  TempDir dir;
  spit(dir.file("a"), "old a");
  ::chmod(dir.file("a").c_str(), 0750);
  auto before = snapshot(dir.path());
  {
    FileSwap swap;
    auto content = [](std::string text) {
      return [text](const FileSwap::Write& write) { write(text.data(), text.size()); };
    };
    swap.stage(dir.file("a"), content("new a"));
    swap.stage(dir.file("sub/b"), content("new b"));
    swap.stage(dir.file("c"), content("new c"));
    // c becomes a folder with something in it before the swap: its move fails.
    spit(dir.file("c/inside"), "in the way");
    // The obstacle is expected to stay, so the expected snapshot takes the folder c and its
    // content.
    before["c"] = snapshot(dir.path())["c"];
    before["c/inside"] = snapshot(dir.path())["c/inside"];
    EXPECT_THROW(swap.commit(), std::runtime_error);
  }
  EXPECT_EQ(snapshot(dir.path()), before);
  EXPECT_EQ(slurp(dir.file("a")), "old a");
  EXPECT_EQ(mode_of(dir.file("a")), 0750u);
  // The folder made only for staging sub/b is gone after the rollback.
  EXPECT_FALSE(std::filesystem::exists(dir.file("sub")));
}

TEST(FileSwapTest, AnUncommittedSwapLeavesNoTrace) {
  TempDir dir;
  spit(dir.file("a"), "old a");
  auto before = snapshot(dir.path());
  {
    FileSwap swap;
    swap.stage(dir.file("deep/er/b"), [](const FileSwap::Write& write) { write("b", 1); });
    // A writer that throws makes stage itself throw, before any commit.
    EXPECT_THROW(swap.stage(dir.file("a"), [](const FileSwap::Write&) { throw std::runtime_error("disk full"); }),
                 std::runtime_error);
  }
  // Leaving the scope without commit removes the staged b and the folders deep/er made for it.
  EXPECT_EQ(snapshot(dir.path()), before);
}

TEST(RelativeMemberNameTest, DropsTheFirstComponent) {
  EXPECT_EQ(relative_member_name("top/app"), "app");
  EXPECT_EQ(relative_member_name("app"), "app");
  // A name that is only a top folder leaves an empty rest.
  EXPECT_EQ(relative_member_name("top/"), "");
  EXPECT_EQ(relative_member_name("a/templates/x/y"), "templates/x/y");
  // A leading slash gives an empty first component, so the rest is "etc/passwd".
  EXPECT_EQ(relative_member_name("/etc/passwd"), "etc/passwd");
}

}  // namespace
}  // namespace wexo
