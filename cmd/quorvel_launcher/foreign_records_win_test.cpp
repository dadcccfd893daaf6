// Records and journals in D\update that the launcher did not write, end to end under Wine: the
// real launchers of both install scopes in fresh install directories against the local release
// server. Such a file may come from another install, another program or a hand: it names files
// behind a directory link out of D, the user's own files, paths that leave D. After the start
// every file outside D and every file of the user is as it was, byte for byte. Beside them, what
// an install must not lose: a folder behind an old staging folder that is a link, the running
// launcher when a release lacks it, and the staging folder of a release that did not start.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/install/layout.h"
#include "internal/common/win32_win.h"
#include "internal/fs/fs.h"
#include "internal/install/install_record.h"
#include "internal/install/install_transaction.h"
#include "testing/launcher_run_win.h"
#include "testing/launcher_setup_win.h"
#include "testing/links.h"
#include "testing/release_server_env.h"
#include "testing/test_temp_dir.h"
#include "testing/zipwriter.h"

namespace quorvel {
namespace {

namespace stdfs = std::filesystem;
using testing::Files;
using testing::Finished;
using testing::LogMessages;
using testing::ReadAll;
using testing::Sha256Hex;
using testing::Start;
using testing::Tree;
using testing::WaitStarted;
using testing::WriteAll;
using install::InstallJournal;
using install::JournalStep;

// Wine runs this program's code natively in a Linux process, so a syscall instruction reaches the
// Linux kernel. Through Wine a directory link cannot be removed as the link, nor seen once its
// target is gone: Wine acts on the folder a link names instead (measured, wine-8.0:
// RemoveDirectoryW and a delete disposition remove an empty target and leave the link,
// MoveFileExW moves the target, DeleteFileW refuses), and a link without its target is no file
// at all. Gives 0 or -errno.
std::int64_t LinuxCall(std::int64_t number, const char* path, void* buffer = nullptr) {
  std::int64_t result;
  asm volatile("syscall"
               : "=a"(result)
               : "0"(number), "D"(path), "S"(buffer)
               : "rcx", "r11", "memory");
  return result;
}
constexpr std::int64_t kLinuxLstat = 6, kLinuxUnlink = 87;

// A directory symlink at path to target (testing/links.h); removed, the link and not the folder
// it names, when it dies.
struct DirectoryLink {
  std::string path;
  std::string unixPath;  // under Wine: the host's name of the link

  DirectoryLink(std::string at, const std::string& target) : path(std::move(at)) {
    EXPECT_TRUE(testing::MakeLink(target, path));
    if (testing::UnderWine()) {
      const auto unixName =
          testing::WineExport<testing::WineUnixName>(L"kernel32.dll", "wine_get_unix_file_name");
      if (char* name = unixName(WideFromUtf8(path).c_str())) {
        unixPath = name;
        HeapFree(GetProcessHeap(), 0, name);
      }
      EXPECT_FALSE(unixPath.empty()) << "no host name for " << path;
    }
  }
  DirectoryLink(const DirectoryLink&) = delete;
  DirectoryLink& operator=(const DirectoryLink&) = delete;
  ~DirectoryLink() {
    if (!Exists()) return;
    if (testing::UnderWine()) {
      (void)LinuxCall(kLinuxUnlink, unixPath.c_str());
    } else {
      (void)RemoveDirectoryW(WideFromUtf8(path).c_str());
    }
  }

  // Whether the link itself is still there, whatever it leads to now.
  bool Exists() const {
    if (testing::UnderWine()) {
      alignas(8) char status[256];  // struct stat, 144 bytes on x86-64
      return !unixPath.empty() && LinuxCall(kLinuxLstat, unixPath.c_str(), status) == 0;
    }
    return GetFileAttributesW(WideFromUtf8(path).c_str()) != INVALID_FILE_ATTRIBUTES;
  }
};

// A folder outside the install directory, reached from it only through a link: what must never
// change.
struct Canary {
  fs::TestTempDir dir;
  Files before;

  Canary() {
    WriteAll(dir / "a.txt", "the canary's a\r\n");
    WriteAll(dir / "a.txt.bak", "the canary's own backup");
    WriteAll(dir / "b.dat", std::string("\0\1\2binary", 9));
    WriteAll(dir / "sub\\c.txt", "deeper");
    stdfs::create_directories(fs::PathFromUtf8(dir / "empty"));
    before = Now();
  }
  std::string Name() const { return fs::Utf8FromPath(fs::PathFromUtf8(dir.path).filename()); }
  // Its files as they are; a folder that is gone shows as such (a removal that followed a link
  // can take the folder with it).
  Files Now() const {
    if (!stdfs::is_directory(fs::PathFromUtf8(dir.path))) {
      return {{"(the canary folder is gone)", ""}};
    }
    return Tree(dir.path);
  }
};

// The files of D a start must leave alone when it installs nothing, each with the SHA-256 of its
// bytes: everything outside D\update, the link out of D not followed.
Files UserView(const std::string& dir) {
  Files files;
  const stdfs::path base = fs::PathFromUtf8(dir);
  for (auto it = stdfs::recursive_directory_iterator(base); it != stdfs::end(it); ++it) {
    const std::string name =
        fs::Utf8FromPath(stdfs::relative(it->path(), base).generic_u8string());
    if (name == "update" || name == "link") {
      it.disable_recursion_pending();
      continue;
    }
    files[it->is_directory() ? name + "/" : name] =
        it->is_directory() ? "" : "sha256 " + Sha256Hex(ReadAll(fs::Utf8FromPath(it->path())));
  }
  return files;
}

enum class Scope { Exe, Release };

const char* ScopeName(Scope scope) { return scope == Scope::Exe ? "exe" : "release"; }

class ForeignRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::ReadRunningServer(QUORVEL_TEST_SERVER_DIR, server_));
    ASSERT_TRUE(testing::ReadStandIns(QUORVEL_APP_OLD, QUORVEL_APP_NEW, oldApp_, newApp_));
  }

  static std::string LauncherOf(Scope scope) {
    return ReadAll(testing::HostPath(scope == Scope::Exe ? QUORVEL_LAUNCHER_EXE
                                                         : QUORVEL_LAUNCHER_RELEASE_EXE));
  }

  // Serves tag of a repository of this test alone, its archive on the validated route, published
  // a minute ago; gives the launcher's arguments for it.
  std::vector<std::string> Publish(const std::string& tag,
                                   const std::vector<testing::ZipEntry>& entries,
                                   const std::string& variant) {
    return testing::PublishRelease(server_, {.owner = "frec", .tag = tag,
                                             .zip = testing::WriteZip(entries), .variant = variant})
        .args;
  }

  // A fresh install directory as an installer leaves it: the launcher of scope, the old
  // application and a file of the user's.
  void Prepare(const fs::TestTempDir& dir, Scope scope) {
    WriteAll(dir / "quorvel_launcher.exe", LauncherOf(scope));
    WriteAll(dir / "quorvel.exe", oldApp_);
    WriteAll(dir / "settings.ini", std::string(kSettings));
  }

  // One start of the launcher in dir, waited for; the application's start file goes to the
  // scratch folder (started_), so that D holds nothing of the test's.
  Finished Run(const fs::TestTempDir& dir, const std::vector<std::string>& args) {
    started_ = scratch_ / ("started" + std::to_string(runs_) + ".txt");
    const std::string err = scratch_ / ("run" + std::to_string(runs_++) + ".err");
    return Start(dir / "quorvel_launcher.exe", args, {{"QUORVEL_STARTED", started_}}, err).Wait();
  }

  // The record an install of scope would have written for files (paths relative to dir, each with
  // its identity and digest as they are now).
  install::InstalledRelease RecordOf(const fs::TestTempDir& dir, Scope scope,
                                    const std::string& tag,
                                    const std::vector<std::string>& files) const {
    install::InstalledRelease record{.tag = tag,
                                    .url = server_.BaseURL() + "/attachment/frec-" + tag + ".zip",
                                    .etag = "\"frec\"",
                                    .lastModified = "",
                                    .archiveSHA256 = Sha256Hex(tag),
                                    .scope = scope == Scope::Exe ? install::InstallScope::Exe
                                                              : install::InstallScope::Release};
    for (const std::string& rel : files) {
      const Result<fs::FileIdentity> identity = fs::IdentityOf(dir / rel);
      EXPECT_TRUE(identity) << rel;
      record.files.push_back({.path = rel,
                              .sha256 = Sha256Hex(ReadAll(dir / rel)),
                              .identity = identity.value_or(fs::FileIdentity{})});
    }
    return record;
  }

  static constexpr std::string_view kSettings = "[user]\r\ntheme=dark\r\nrecent=C:\\notes.txt\r\n";
  testing::ReleaseServer server_;
  std::string oldApp_;
  std::string newApp_;
  fs::TestTempDir scratch_;
  std::string started_;
  int runs_ = 0;
};

// How many of the messages hold part.
std::size_t CountHolding(const std::vector<std::string>& messages, std::string_view part) {
  return static_cast<std::size_t>(std::ranges::count_if(
      messages, [&](const std::string& m) { return m.find(part) != std::string::npos; }));
}

// Each case a start in a fresh install directory that holds the launcher, quorvel.exe, the user's
// settings.ini and a link D\link to a canary folder outside D, with a record or journal that the
// launcher never wrote. Nothing it names is touched: the canary and the user's file stay byte for
// byte and the application starts. A record's start installs a newer release as into a
// directory without a record, with one line saying the record was ignored; a journal's start (the
// update off: the repair runs all the same) leaves every file of D outside D\update as it was,
// removes the journal and says in one line that nothing of it was done.
TEST_F(ForeignRecords, HostileRecordsAndJournalsTouchNothing) {
  enum class Line { None, Record, Journal };  // the one line expected
  // In the paths, {OUT} stands for the canary folder's path, {OUTNAME} for its name (it lies
  // beside D, so ..\{OUTNAME} reaches it from D) and {OUTSHARE} for its path on the
  // administrative share (C$\...).
  struct Case {
    const char* name;
    Line line;
    bool bothScopes;  // false: the release scope only
    // D\update\.installed, when not empty: these files of D listed with their identities as they
    // are, and the leftover= lines.
    std::vector<std::string> listed;
    std::vector<std::string> leftovers;
    std::optional<InstallJournal> journal;  // D\update\.journal
    bool staged = false;  // D\update\.installed.next there: the journal is not committed
  };
  const auto uncommittedPut = [](std::string path) {
    return InstallJournal{
        .renaming = true,
        .steps = {{.kind = JournalStep::Kind::Put, .path = std::move(path), .replaces = false}}};
  };
  const std::vector<Case> cases = {
      {.name = "leftover= through the link, a backup of a listed file behind it",
       .line = Line::Record, .bothScopes = true, .listed = {"quorvel.exe", "link\\a.txt"},
       .leftovers = {"link\\a.txt.bak"}},
      {.name = "leftover= naming the user's settings.ini", .line = Line::Record,
       .bothScopes = true, .listed = {"quorvel.exe"}, .leftovers = {"settings.ini"}},
      // A path that is no plain relative one breaks the record's format: no record, as before.
      {.name = "leftover= climbing out of D", .line = Line::None, .bothScopes = true,
       .listed = {"quorvel.exe"}, .leftovers = {"..\\{OUTNAME}\\a.txt.bak"}},
      // The release lacks link\a.txt: without the proof it would be dropped from behind the link.
      {.name = "file= through the link", .line = Line::Record, .bothScopes = false,
       .listed = {"quorvel.exe", "link\\a.txt"}},
      {.name = "uncommitted put of the user's settings.ini", .line = Line::Journal,
       .bothScopes = true, .journal = uncommittedPut("settings.ini"), .staged = true},
      {.name = "committed drop through the link", .line = Line::Journal, .bothScopes = true,
       .journal = InstallJournal{.renaming = true,
                                 .steps = {{.kind = JournalStep::Kind::Drop,
                                            .path = "link\\a.txt"}}}},
      {.name = "dir line through the link", .line = Line::Journal, .bothScopes = true,
       .journal = InstallJournal{.renaming = false, .madeDirs = {"link\\empty"}}},
      {.name = "absolute path", .line = Line::Journal, .bothScopes = true,
       .journal = uncommittedPut("{OUT}\\a.txt"), .staged = true},
      {.name = "\\\\?\\ path", .line = Line::Journal, .bothScopes = true,
       .journal = uncommittedPut("\\\\?\\{OUT}\\a.txt"), .staged = true},
      {.name = "UNC path", .line = Line::Journal, .bothScopes = true,
       .journal = uncommittedPut("\\\\localhost\\{OUTSHARE}\\a.txt"), .staged = true},
      {.name = "path climbing out of D", .line = Line::Journal, .bothScopes = true,
       .journal = uncommittedPut("..\\{OUTNAME}\\a.txt"), .staged = true},
      {.name = "a record of D\\update", .line = Line::Journal, .bothScopes = true,
       .listed = {"quorvel.exe"}, .journal = uncommittedPut("update\\.installed"),
       .staged = true},
  };

  for (const Case& c : cases) {
    for (const Scope scope : {Scope::Exe, Scope::Release}) {
      if (!c.bothScopes && scope == Scope::Exe) continue;
      SCOPED_TRACE(std::string(c.name) + ", " + ScopeName(scope) + " scope");
      fs::TestTempDir dir;
      Canary canary;
      Prepare(dir, scope);
      const DirectoryLink link(dir / "link", canary.dir.path);
      ASSERT_EQ(Tree(dir / "link"), canary.before) << "the link does not lead to the canary";
      std::string share = canary.dir.path;
      if (share.size() > 1 && share[1] == ':') share[1] = '$';
      const std::pair<std::string, std::string> marks[] = {
          {"{OUT}", canary.dir.path}, {"{OUTNAME}", canary.Name()}, {"{OUTSHARE}", share}};
      auto expand = [&](std::string text) {
        for (const auto& [mark, value] : marks) {
          for (std::size_t at; (at = text.find(mark)) != std::string::npos;) {
            text.replace(at, mark.size(), value);
          }
        }
        return text;
      };

      const std::string recordPath = dir / "update\\.installed";
      const std::string journalPath = dir / "update\\.journal";
      if (!c.listed.empty()) {
        install::InstalledRelease record = RecordOf(dir, scope, "v0.2.0", c.listed);
        for (const std::string& leftover : c.leftovers) {
          record.leftovers.push_back(expand(leftover));
        }
        WriteAll(recordPath, install::FormatInstalled(record));
      }
      if (c.journal) {
        InstallJournal journal = *c.journal;
        for (JournalStep& step : journal.steps) step.path = expand(step.path);
        for (std::string& made : journal.madeDirs) made = expand(made);
        WriteAll(journalPath, install::FormatJournal(journal));
      }
      if (c.staged) {
        WriteAll(dir / "update\\.installed.next",
                 install::FormatInstalled(RecordOf(dir, scope, "v0.3.0", {"quorvel.exe"})));
      }
      const std::string record = ReadAll(recordPath);
      const Files before = UserView(dir.path);

      const bool installs = !c.journal;
      std::vector<std::string> args = {"-repo="};
      if (installs) {
        args = Publish("v0.3.0", {{.name = "quorvel.exe", .data = newApp_, .method = 8}},
                       std::string("-") + ScopeName(scope) + std::to_string(&c - cases.data()));
      }
      const Finished done = Run(dir, args);
      EXPECT_EQ(done.exitCode, 0u) << done.log;

      EXPECT_EQ(canary.Now(), canary.before) << "the canary changed\n" << done.log;
      EXPECT_EQ(ReadAll(dir / "settings.ini"), kSettings) << done.log;
      const std::optional<testing::Started> started = WaitStarted(started_);
      ASSERT_TRUE(started) << "the application did not start\n" << done.log;
      EXPECT_EQ(started->version, installs ? "new" : "old");

      const std::vector<std::string> log = LogMessages(done.log);
      const std::size_t lines = c.line == Line::None ? 0 : 1;
      EXPECT_EQ(CountHolding(log, "is not the launcher's own"), lines) << done.log;
      const auto foreign = std::ranges::find_if(log, [](const std::string& m) {
        return m.find("is not the launcher's own") != std::string::npos;
      });
      if (foreign != log.end() && c.line == Line::Record) {
        EXPECT_NE(foreign->find("installed-release record " + recordPath), std::string::npos)
            << *foreign;
        EXPECT_NE(foreign->find("it is ignored"), std::string::npos) << *foreign;
      } else if (foreign != log.end() && c.line == Line::Journal) {
        EXPECT_TRUE(foreign->starts_with("repair failed: install journal " + journalPath))
            << *foreign;
        EXPECT_NE(foreign->find("nothing of it was done"), std::string::npos) << *foreign;
      }
      if (installs) {
        EXPECT_EQ(log.size(), lines + 2) << done.log;
        EXPECT_EQ(CountHolding(log, "update installed: v0.3.0"), 1u) << done.log;
        EXPECT_EQ(ReadAll(dir / "quorvel.exe"), newApp_);
      } else {
        EXPECT_EQ(log.size(), lines) << done.log;
        EXPECT_EQ(UserView(dir.path), before);
        EXPECT_FALSE(stdfs::exists(fs::PathFromUtf8(journalPath))) << "the journal stayed";
        EXPECT_EQ(ReadAll(recordPath), record) << "the record changed";
      }
    }
  }
}

// The staging folder of an older release (the one the record names, or one it keeps as
// old-staging) is a link to a folder outside D: the install of a newer release removes the link
// and leaves the folder it names whole.
TEST_F(ForeignRecords, StagingFolderThatIsALinkGoesAsTheLink) {
  for (const Scope scope : {Scope::Exe, Scope::Release}) {
    for (const bool oldStaging : {false, true}) {
      SCOPED_TRACE(std::string(ScopeName(scope)) + " scope, " +
                   (oldStaging ? "old-staging=v0.1.9" : "the record's tag"));
      const std::string variant =
          std::string("-") + ScopeName(scope) + (oldStaging ? "-old" : "-tag");
      fs::TestTempDir dir;
      Canary canary;
      Prepare(dir, scope);
      const Finished first =
          Run(dir, Publish("v0.2.0", {{.name = "quorvel.exe", .data = oldApp_}}, variant + "2"));
      ASSERT_EQ(first.exitCode, 0u) << first.log;
      ASSERT_EQ(CountHolding(LogMessages(first.log), "update installed: v0.2.0"), 1u) << first.log;
      ASSERT_TRUE(WaitStarted(started_));

      std::string staging = dir / "update\\v0.2.0";
      if (oldStaging) {
        std::optional<install::InstalledRelease> record = install::ReadInstalled(install::LayoutOf(dir.path));
        ASSERT_TRUE(record);
        record->oldStaging.push_back("v0.1.9");
        WriteAll(install::LayoutOf(dir.path).installed, install::FormatInstalled(*record));
        staging = dir / "update\\v0.1.9";
      } else {
        stdfs::remove_all(fs::PathFromUtf8(staging));
      }
      const DirectoryLink link(staging, canary.dir.path);
      ASSERT_EQ(Tree(staging), canary.before) << "the link does not lead to the canary";

      const Finished done =
          Run(dir, Publish("v0.3.0", {{.name = "quorvel.exe", .data = newApp_}}, variant + "3"));
      EXPECT_EQ(done.exitCode, 0u) << done.log;
      EXPECT_EQ(CountHolding(LogMessages(done.log), "update installed: v0.3.0"), 1u) << done.log;
      EXPECT_EQ(canary.Now(), canary.before) << "the canary changed\n" << done.log;
      // Windows removes a junction or directory link itself (RemoveDirectoryW). Wine 8 cannot:
      // every Win32 removal of a Unix directory link acts on the folder it points to, which here
      // holds files, so the removal is refused and the link stays. What must hold everywhere is
      // that the target is whole and the link, if there, still leads to it.
      if (link.Exists()) {
        EXPECT_EQ(Tree(staging), canary.before) << "the link leads elsewhere now";
      }
      EXPECT_EQ(ReadAll(dir / "settings.ini"), kSettings);
      const std::optional<testing::Started> started = WaitStarted(started_);
      ASSERT_TRUE(started);
      EXPECT_EQ(started->version, "new");
    }
  }
}

// The record's line for path, or nothing.
std::optional<install::InstalledFile> ListedFile(const std::string& installDir,
                                                std::string_view path) {
  const std::optional<install::InstalledRelease> record = install::ReadInstalled(install::LayoutOf(installDir));
  if (!record) return std::nullopt;
  const auto found = std::ranges::find_if(
      record->files, [&](const install::InstalledFile& f) { return f.path == path; });
  return found == record->files.end() ? std::nullopt : std::optional(*found);
}

// Release scope: once a release has installed the launcher, a later release without it keeps the
// running one, byte for byte and listed by the record as before; a release that brings another
// launcher replaces it.
TEST_F(ForeignRecords, ReleaseWithoutTheLauncherKeepsTheInstalledOne) {
  const std::string launcher = LauncherOf(Scope::Release);  // it runs every start below
  const std::string other = LauncherOf(Scope::Exe);
  ASSERT_NE(launcher, other);
  fs::TestTempDir dir;
  Prepare(dir, Scope::Release);

  const Finished withLauncher =
      Run(dir, Publish("v1.3.0", {{.name = "quorvel.exe", .data = newApp_, .method = 8},
                                  {.name = "quorvel_launcher.exe", .data = launcher, .method = 8}},
                       "-130"));
  ASSERT_EQ(withLauncher.exitCode, 0u) << withLauncher.log;
  ASSERT_EQ(CountHolding(LogMessages(withLauncher.log), "update installed: v1.3.0"), 1u)
      << withLauncher.log;
  ASSERT_TRUE(WaitStarted(started_));
  const std::optional<install::InstalledFile> installed =
      ListedFile(dir.path, "quorvel_launcher.exe");
  ASSERT_TRUE(installed) << "v1.3.0's record does not list the launcher";

  const Finished without =
      Run(dir, Publish("v1.3.1", {{.name = "quorvel.exe", .data = oldApp_}}, "-131"));
  EXPECT_EQ(without.exitCode, 0u) << without.log;
  EXPECT_EQ(CountHolding(LogMessages(without.log), "update installed: v1.3.1"), 1u) << without.log;
  const std::optional<testing::Started> started = WaitStarted(started_);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->version, "old");
  EXPECT_FALSE(stdfs::exists(fs::PathFromUtf8(dir / "quorvel_launcher.exe.bak")))
      << "the launcher was moved aside";
  ASSERT_TRUE(stdfs::exists(fs::PathFromUtf8(dir / "quorvel_launcher.exe")))
      << "the launcher is gone\n" << without.log;
  EXPECT_TRUE(ReadAll(dir / "quorvel_launcher.exe") == launcher) << "not v1.3.0's launcher";
  const std::optional<install::InstalledFile> kept = ListedFile(dir.path, "quorvel_launcher.exe");
  ASSERT_TRUE(kept) << "v1.3.1's record does not list the launcher";
  EXPECT_EQ(kept->sha256, installed->sha256);
  EXPECT_EQ(kept->identity, installed->identity) << "not the same file= line";
  EXPECT_EQ(fs::IdentityOf(dir / "quorvel_launcher.exe").value_or(fs::FileIdentity{}),
            kept->identity);

  const Finished replaced =
      Run(dir, Publish("v1.3.2", {{.name = "quorvel.exe", .data = newApp_, .method = 8},
                                  {.name = "quorvel_launcher.exe", .data = other, .method = 8}},
                       "-132"));
  EXPECT_EQ(replaced.exitCode, 0u) << replaced.log;
  EXPECT_EQ(CountHolding(LogMessages(replaced.log), "update installed: v1.3.2"), 1u)
      << replaced.log;
  ASSERT_TRUE(WaitStarted(started_));
  EXPECT_TRUE(ReadAll(dir / "quorvel_launcher.exe") == other) << "the launcher was not replaced";
  const std::optional<install::InstalledFile> next = ListedFile(dir.path, "quorvel_launcher.exe");
  ASSERT_TRUE(next) << "v1.3.2's record does not list the launcher";
  EXPECT_EQ(next->sha256, Sha256Hex(other));
}

// A release whose application cannot start is rolled back, and its staging folder goes with it;
// the record that it failed stays.
TEST_F(ForeignRecords, ReleaseThatCannotStartLeavesNoStagingFolder) {
  for (const Scope scope : {Scope::Exe, Scope::Release}) {
    SCOPED_TRACE(std::string(ScopeName(scope)) + " scope");
    fs::TestTempDir dir;
    Prepare(dir, scope);
    const Finished done =
        Run(dir, Publish("v0.2.0", {{.name = "quorvel.exe", .data = "this is no program\r\n"}},
                         std::string("-") + ScopeName(scope)));
    EXPECT_EQ(done.exitCode, 0u) << done.log;
    const std::vector<std::string> log = LogMessages(done.log);
    ASSERT_EQ(CountHolding(log, "update installed: v0.2.0"), 1u) << done.log;
    ASSERT_EQ(CountHolding(log, "release v0.2.0 did not start ("), 1u) << done.log;
    const std::optional<testing::Started> started = WaitStarted(started_);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->version, "old");
    EXPECT_EQ(ReadAll(dir / "quorvel.exe"), oldApp_);
    EXPECT_FALSE(stdfs::exists(fs::PathFromUtf8(dir / "update\\v0.2.0")))
        << "the staging folder stayed";
    EXPECT_TRUE(stdfs::exists(fs::PathFromUtf8(dir / "update\\.failed")));
  }
}

}  // namespace
}  // namespace quorvel
