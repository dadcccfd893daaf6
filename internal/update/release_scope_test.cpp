// The whole-release install (InstallScope::Release) against the test server: what goes into the
// install directory, what is removed, what is refused before anything is written, and the journal.
// The same on the host and under Wine.
#include "internal/install/layout.h"
#include "internal/install/install_transaction.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "internal/install/install_record.h"
#include "internal/update/manager.h"
#include "testing/release_server_env.h"
#include "testing/release_server_fixture.h"
#include "testing/test_temp_dir.h"
#include "testing/zipwriter.h"

namespace quorvel::update {

using namespace ::quorvel::install;  // the install directory's room
namespace {

namespace stdfs = std::filesystem;
using Files = std::map<std::string, std::string>;

// The regular files below root, without the launcher's update directory.
Files InstalledFiles(const std::string& root) {
  Files files;
  const stdfs::path base = fs::PathFromUtf8(root);
  for (const auto& entry : stdfs::recursive_directory_iterator(base)) {
    const std::string name =
        fs::Utf8FromPath(entry.path().lexically_relative(base).generic_u8string());
    if (name == "update" || name.starts_with("update/") || entry.is_directory()) continue;
    files[name] = fs::ReadTestFile(fs::Utf8FromPath(entry.path())).value_or("<unreadable>");
  }
  return files;
}

TEST(InstallJournal, RoundTripAndEveryCutIsNone) {
  const InstallJournal journal{
      .renaming = true,
      .steps = {{.kind = JournalStep::Kind::Put, .path = "quorvel.exe", .replaces = true},
                {.kind = JournalStep::Kind::Put, .path = "lib\\new one.dll"},
                {.kind = JournalStep::Kind::Drop, .path = "old.dll"}},
      .madeDirs = {"lib"}};
  const std::string text = FormatJournal(journal);
  const std::optional<InstallJournal> parsed = ParseJournal(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(FormatJournal(*parsed), text);
  for (std::size_t n = 0; n < text.size(); ++n) {
    EXPECT_FALSE(ParseJournal(text.substr(0, n))) << "cut after " << n << " bytes";
  }
  std::string climbing = text;
  climbing.replace(climbing.find("old.dll"), 7, "..\\x.dll");
  EXPECT_FALSE(ParseJournal(climbing));
}

class ReleaseScope : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(testing::StartAgainstServer(QUORVEL_TEST_SERVER_DIR, server_, client_, dir_));
  }

  // Serves tag with the given entries on the validated route, under a name of this test's own.
  Manager Release(const std::string& tag, const std::vector<testing::ZipEntry>& entries,
                  const std::string& variant = "") {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string("scope-") + info->name() + variant;
    const std::string zip = server_.FilesDir() + "/" + name;
    fs::WriteTestFile(zip, testing::WriteZip(entries));
    stdfs::last_write_time(fs::PathFromUtf8(zip),
                           stdfs::file_time_type::clock::now() - std::chrono::seconds(60));
    stdfs::create_directories(fs::PathFromUtf8(server_.FilesDir() + "/repos/scope"));
    fs::WriteTestFile(server_.FilesDir() + "/repos/scope/" + name + ".json",
                      R"({"tag_name":")" + tag + R"(","assets":[{"name":"quorvel-windows.zip",)"
                      R"("browser_download_url":"{{BASE}}/attachment/)" + name + R"("}]})");
    return Manager{.Client = &client_, .OwnerRepo = "scope/" + name,
                   .AssetName = "quorvel-windows.zip", .CurrentLabel = "v0.1.1",
                   .scope = InstallScope::Release};
  }

  Result<bool> Check(const Manager& manager, std::string* log = nullptr) {
    ::testing::internal::CaptureStderr();
    Result<bool> updated = CheckAndUpdateIn(manager, dir_.path);
    const std::string text = ::testing::internal::GetCapturedStderr();
    if (log) *log = text;
    return updated;
  }

  testing::ReleaseServer server_;
  Client client_;
  fs::TestTempDir dir_;
};

// Every file of the release goes in at its path; the next release's files replace them, the ones
// it lacks go, and files the launcher never installed stay as they are.
TEST_F(ReleaseScope, InstallsTheWholeReleaseAndRemovesWhatTheNextOneLacks) {
  fs::WriteTestFile(dir_ / "user.ini", "mine");
  const Manager first = Release("v0.2.0", {{.name = "quorvel.exe", .data = "new", .method = 8},
                                           {.name = "README.txt", .data = "notes"},
                                           {.name = "lib/x.dll", .data = "x1", .method = 8},
                                           {.name = "lib/deep/y.dat", .data = "y1"}},
                                "-1");
  std::string log;
  const Result<bool> installed = Check(first, &log);
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_TRUE(*installed);
  EXPECT_NE(log.find(" update installed: v0.2.0\n"), std::string::npos) << log;
  EXPECT_EQ(InstalledFiles(dir_.path), (Files{{"quorvel.exe", "new"},
                                              {"README.txt", "notes"},
                                              {"lib/x.dll", "x1"},
                                              {"lib/deep/y.dat", "y1"},
                                              {"user.ini", "mine"}}));
  const std::optional<InstalledRelease> record = ReadInstalled(install::LayoutOf(dir_.path));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->scope, install::InstallScope::Release);
  EXPECT_EQ(record->files.size(), 4u);
  EXPECT_FALSE(HasJournal(install::LayoutOf(dir_.path)));

  // An up-to-date start of this scope writes nothing either.
  const Result<bool> again = Check(first, &log);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(log, "");

  // A file of the old release that someone changed is not the launcher's to remove any more.
  fs::WriteTestFile(dir_ / "lib\\deep\\y.dat", "y edited");
  const Manager second = Release("v0.3.0", {{.name = "quorvel.exe", .data = "newer"},
                                            {.name = "lib/x.dll", .data = "x2"},
                                            {.name = "lib/z.dll", .data = "z2"}},
                                 "-2");
  const Result<bool> next = Check(second, &log);
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_TRUE(*next);
  EXPECT_EQ(InstalledFiles(dir_.path), (Files{{"quorvel.exe", "newer"},
                                              {"lib/x.dll", "x2"},
                                              {"lib/z.dll", "z2"},
                                              {"lib/deep/y.dat", "y edited"},
                                              {"user.ini", "mine"}}));
  EXPECT_FALSE(HasJournal(install::LayoutOf(dir_.path)));
  EXPECT_FALSE(stdfs::exists(fs::PathFromUtf8(dir_ / "update\\v0.2.0"))) << "old staging kept";
}

// Kept for a rollback, the previous release comes back whole (files, record, no new file or
// folder left), or, once the new one has passed, goes as after any install; with nothing kept
// there is nothing to put back.
TEST_F(ReleaseScope, KeptPreviousReleaseComesBackOrGoes) {
  fs::WriteTestFile(dir_ / "user.ini", "mine");
  ASSERT_TRUE(Check(Release("v0.2.0", {{.name = "quorvel.exe", .data = "v2"},
                                       {.name = "lib/x.dll", .data = "x2"},
                                       {.name = "old.dat", .data = "only in v2"}},
                            "-2")));
  const Files previous = InstalledFiles(dir_.path);
  const std::optional<InstalledRelease> previousRecord = ReadInstalled(install::LayoutOf(dir_.path));
  ASSERT_TRUE(previousRecord);
  Manager next = Release("v0.3.0", {{.name = "quorvel.exe", .data = "v3"},
                                    {.name = "lib/x.dll", .data = "x3"},
                                    {.name = "plugins/p/p.dll", .data = "p3"}},
                         "-3");
  next.keepPrevious = true;
  const Files installed = {{"quorvel.exe", "v3"}, {"lib/x.dll", "x3"},
                           {"plugins/p/p.dll", "p3"}, {"user.ini", "mine"}};
  auto leftBehind = [&] {
    std::vector<std::string> names;
    for (const auto& [name, content] : InstalledFiles(dir_.path)) {
      if (name.ends_with(".bak") || name.ends_with(".new")) names.push_back(name);
    }
    for (const char* record : {".journal", ".installed.prev", ".installed.next"}) {
      if (stdfs::exists(fs::PathFromUtf8(dir_ / (std::string("update\\") + record)))) {
        names.push_back(record);
      }
    }
    return names;
  };

  for (const bool passes : {false, true}) {
    SCOPED_TRACE(passes ? "the new release passed" : "the new release failed");
    const Result<bool> updated = Check(next);
    ASSERT_TRUE(updated) << updated.error().message;
    ASSERT_TRUE(*updated);
    Files kept = installed;
    kept.insert(
        {{"quorvel.exe.bak", "v2"}, {"lib/x.dll.bak", "x2"}, {"old.dat.bak", "only in v2"}});
    EXPECT_EQ(InstalledFiles(dir_.path), kept);
    ASSERT_TRUE(HasJournal(install::LayoutOf(dir_.path)));
    ASSERT_TRUE(ReadInstalled(install::LayoutOf(dir_.path)));
    EXPECT_EQ(ReadInstalled(install::LayoutOf(dir_.path))->tag, "v0.3.0");
    if (passes) {
      ASSERT_TRUE(RepairTransaction(install::LayoutOf(dir_.path)));
      EXPECT_EQ(InstalledFiles(dir_.path), installed);
      EXPECT_EQ(ReadInstalled(install::LayoutOf(dir_.path))->tag, "v0.3.0");
      const Status none = RestorePreviousSet(install::LayoutOf(dir_.path));
      ASSERT_FALSE(none);
      EXPECT_TRUE(none.error().message.starts_with("no previous release is kept in "))
          << none.error().message;
      EXPECT_EQ(InstalledFiles(dir_.path), installed);
    } else {
      const Status back = RestorePreviousSet(install::LayoutOf(dir_.path));
      ASSERT_TRUE(back) << back.error().message;
      EXPECT_EQ(InstalledFiles(dir_.path), previous);
      EXPECT_FALSE(stdfs::exists(fs::PathFromUtf8(dir_ / "plugins"))) << "a new folder stayed";
      const std::optional<InstalledRelease> record = ReadInstalled(install::LayoutOf(dir_.path));
      ASSERT_TRUE(record);
      EXPECT_EQ(FormatInstalled(*record), FormatInstalled(*previousRecord));
      EXPECT_TRUE(FilesIntact(*record, install::LayoutOf(dir_.path))) << "the files came back as other files";
    }
    EXPECT_EQ(leftBehind(), std::vector<std::string>{});
  }
}

// Archives that would reach what the launcher does not install, or its own names, are refused
// before anything is unpacked or installed.
TEST_F(ReleaseScope, RefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    std::vector<testing::ZipEntry> extra;
    const char* refusal;
  };
  const std::vector<Case> cases = {
      {"entry in update", {{.name = "update/.installed", .data = "forged"}},
       "zip entry \"update/.installed\" cannot be installed"},
      {"entry in update, other case", {{.name = "UPDATE/v9/x", .data = "x"}},
       "zip entry \"UPDATE/v9/x\" cannot be installed"},
      {"entry that climbs out", {{.name = "../outside.txt", .data = "x"}},
       "zip path escapes destination: ../outside.txt"},
      {"entry on another's working name", {{.name = "quorvel.exe.bak", .data = "x"}},
       "zip entry \"quorvel.exe.bak\" takes the launcher's working name for \"quorvel.exe\""},
      {"entry where a directory is", {{.name = "data", .data = "x"}}, "zip entry \"data\""},
      {"no quorvel.exe", {}, "zip has no quorvel.exe at its top level"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::TestTempDir dir;
    fs::WriteTestFile(dir / "quorvel.exe", "old");
    ASSERT_TRUE(fs::MkdirAll(dir / "data"));
    std::vector<testing::ZipEntry> entries = c.extra;
    if (std::string(c.name) != "no quorvel.exe") {
      entries.insert(entries.begin(), {.name = "quorvel.exe", .data = "new"});
    }
    std::string variant = "-";
    variant += std::to_string(&c - cases.data());  // not "-" + ...: GCC 12 warns (-Wrestrict)
    const Manager manager = Release("v0.2.0", entries, variant);
    ::testing::internal::CaptureStderr();
    const Result<bool> updated = CheckAndUpdateIn(manager, dir.path);
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(updated);
    EXPECT_TRUE(updated.error().message.starts_with(c.refusal)) << updated.error().message;
    EXPECT_EQ(InstalledFiles(dir.path), (Files{{"quorvel.exe", "old"}}));
    // Nothing unpacked: the staging directory holds the archive only.
    std::vector<std::string> staged;
    for (const auto& entry :
         stdfs::directory_iterator(fs::PathFromUtf8(dir / "update\\v0.2.0"))) {
      staged.push_back(fs::Utf8FromPath(entry.path().filename()));
    }
    EXPECT_EQ(staged, std::vector<std::string>{"quorvel-windows.zip"});
    EXPECT_FALSE(ReadInstalled(install::LayoutOf(dir.path)));
  }
}


// A release that lacks the launcher keeps the one an earlier release installed: the running
// launcher is never removed, and the record goes on listing it, so that a release bringing a
// launcher again replaces it in the transaction.
TEST_F(ReleaseScope, TheLauncherAReleaseInstalledStaysWhenTheNextLacksIt) {
  Manager with = Release("v1.3.0", {{.name = "quorvel.exe", .data = "app 1"},
                                    {.name = "quorvel_launcher.exe", .data = "launcher 1"}},
                         "-1");
  with.launcherName = "quorvel_launcher.exe";
  ASSERT_TRUE(Check(with));
  Manager without = Release("v1.3.1", {{.name = "quorvel.exe", .data = "app 2"}}, "-2");
  without.launcherName = "quorvel_launcher.exe";
  const Result<bool> updated = Check(without);
  ASSERT_TRUE(updated) << updated.error().message;
  EXPECT_TRUE(*updated);
  EXPECT_EQ(InstalledFiles(dir_.path),
            (Files{{"quorvel.exe", "app 2"}, {"quorvel_launcher.exe", "launcher 1"}}));
  std::optional<InstalledRelease> record = ReadInstalled(install::LayoutOf(dir_.path));
  ASSERT_TRUE(record);
  EXPECT_TRUE(ListsFile(*record, "quorvel_launcher.exe"));
  EXPECT_TRUE(FilesIntact(*record, install::LayoutOf(dir_.path)));

  Manager again = Release("v1.3.2", {{.name = "quorvel.exe", .data = "app 3"},
                                     {.name = "quorvel_launcher.exe", .data = "launcher 3"}},
                          "-3");
  again.launcherName = "quorvel_launcher.exe";
  ASSERT_TRUE(Check(again));
  EXPECT_EQ(InstalledFiles(dir_.path),
            (Files{{"quorvel.exe", "app 3"}, {"quorvel_launcher.exe", "launcher 3"}}));
  record = ReadInstalled(install::LayoutOf(dir_.path));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->files.size(), 2u);
}

// A folder of the installed release that is a file in the next one, and the reverse, install in
// one transaction, and a rollback of either puts the previous release back whole. A folder that
// holds a file the launcher did not install refuses the release before anything changes.
TEST_F(ReleaseScope, FolderBecomesFileAndFileBecomesFolder) {
  const std::vector<testing::ZipEntry> folder = {{.name = "quorvel.exe", .data = "v1"},
                                                 {.name = "plugins/a.dll", .data = "a"},
                                                 {.name = "plugins/sub/b.dll", .data = "b"}};
  const std::vector<testing::ZipEntry> file = {{.name = "quorvel.exe", .data = "v2"},
                                               {.name = "plugins", .data = "a file now"}};
  const std::vector<testing::ZipEntry> folderAgain = {{.name = "quorvel.exe", .data = "v3"},
                                                      {.name = "plugins/c.dll", .data = "c"},
                                                      {.name = "plugins/d/e.dll", .data = "e"}};
  ASSERT_TRUE(Check(Release("v1", folder, "-1")));
  const Files v1 = InstalledFiles(dir_.path);
  struct Step {
    const char* tag;
    const std::vector<testing::ZipEntry>* entries;
    Files installed;
  };
  const Step steps[] = {
      {"v2", &file, {{"quorvel.exe", "v2"}, {"plugins", "a file now"}}},
      {"v3", &folderAgain, {{"quorvel.exe", "v3"}, {"plugins/c.dll", "c"}, {"plugins/d/e.dll", "e"}}},
  };
  Files before = v1;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.tag);
    Manager next = Release(step.tag, *step.entries, std::string("-") + step.tag);
    // Once kept and rolled back, once for good.
    next.keepPrevious = true;
    std::string log;
    Result<bool> updated = Check(next, &log);
    ASSERT_TRUE(updated) << updated.error().message;
    ASSERT_TRUE(*updated) << log;
    EXPECT_EQ(InstalledFiles(dir_.path).count("plugins") == 1, step.installed.count("plugins") == 1);
    const Status back = RestorePreviousSet(install::LayoutOf(dir_.path));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(InstalledFiles(dir_.path), before);
    ASSERT_TRUE(ReadInstalled(install::LayoutOf(dir_.path)));
    EXPECT_TRUE(FilesIntact(*ReadInstalled(install::LayoutOf(dir_.path)), install::LayoutOf(dir_.path)));

    next.keepPrevious = false;
    updated = Check(next, &log);
    ASSERT_TRUE(updated) << updated.error().message;
    ASSERT_TRUE(*updated) << log;
    EXPECT_EQ(InstalledFiles(dir_.path), step.installed);
    EXPECT_FALSE(HasJournal(install::LayoutOf(dir_.path)));
    EXPECT_FALSE(stdfs::exists(fs::PathFromUtf8(dir_ / "plugins.bak"))) << "backup stayed";
    EXPECT_FALSE(stdfs::exists(fs::PathFromUtf8(dir_ / "plugins.new"))) << "staged copy stayed";
    before = step.installed;
  }

  // The user's own file in the folder: nothing of the release goes in.
  fs::WriteTestFile(dir_ / "plugins\\mine.txt", "mine");
  const Files mixed = InstalledFiles(dir_.path);
  std::string log;
  const Result<bool> refused = Check(Release("v4", file, "-4"), &log);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("zip entry \"plugins\" cannot be installed: "),
            std::string::npos) << refused.error().message;
  EXPECT_NE(refused.error().message.find("holds files the launcher did not install"),
            std::string::npos) << refused.error().message;
  EXPECT_EQ(InstalledFiles(dir_.path), mixed);
}

// A journal the launcher cannot prove its own is removed and nothing of it is done: each case
// lays out what such a journal would act on, and the files of D and the canary outside it are
// byte for byte what they were.
TEST(ForeignJournal, NothingOfItIsDone) {
  struct Case {
    const char* name;
    const char* journal;  // the body between the first line and "end"
    bool stagedRecord;    // D\update\.installed.next listing the journal's puts
    const char* reason;   // a part of the logged reason
  };
  const Case cases[] = {
      {"uncommitted put of a user's file", "phase=renaming\nput 0 settings.ini\n", true,
       "is not the file"},
      {"committed drop no record lists", "phase=renaming\ndrop settings.ini\n", false,
       "is not listed by"},
      {"staged file older than the journal", "phase=staging\nput 0 settings.ini\n", false,
       "older than the journal"},
      {"folder step without its drop", "phase=renaming\nfolder settings.ini\n", true,
       "replaces no file"},
      {"absolute path", "phase=renaming\ndrop C:\\Windows\\x.dll\n", false, "no whole journal"},
      {"extended-length path", "phase=renaming\ndrop \\\\?\\C:\\x\n", false, "no whole journal"},
      {"share", "phase=renaming\ndrop \\\\server\\share\\x\n", false, "no whole journal"},
      {"the launcher's own record", "phase=renaming\ndrop update\\.installed\n", false,
       "no whole journal"},
      {"climbing out", "phase=renaming\ndrop ..\\canary.txt\n", false, "no whole journal"},
#ifndef _WIN32
      {"drop through a link", "phase=renaming\ndrop link\\canary.txt\n", false,
       "passes a link"},
      {"folder made through a link", "phase=renaming\ndir link\\sub\nput 0 link\\sub\\x\n", true,
       "passes a link"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::TestTempDir outsideDir;
    fs::TestTempDir dir;
    fs::WriteTestFile(outsideDir / "canary.txt", "canary");
    fs::WriteTestFile(outsideDir / "canary.txt.bak", "canary backup");
    fs::WriteTestFile(dir / "quorvel.exe", "app");
    fs::WriteTestFile(dir / "settings.ini", "user");
    fs::WriteTestFile(dir / "settings.ini.bak", "user's backup");
    fs::WriteTestFile(dir / "settings.ini.new", "user's draft");
#ifndef _WIN32
    stdfs::create_directory_symlink(fs::PathFromUtf8(outsideDir.path),
                                    fs::PathFromUtf8(dir / "link"));
#endif
    // A record that lists the journal's puts, none of them with its file's identity.
    ASSERT_TRUE(fs::MkdirAll(dir / "update"));
    if (c.stagedRecord) {
      InstalledRelease next{.tag = "v9", .url = "https://x/y.zip",
                            .archiveSHA256 = std::string(64, 'a'), .scope = install::InstallScope::Release,
                            .files = {{.path = "settings.ini", .sha256 = std::string(64, 'b')},
                                      {.path = "link\\sub\\x", .sha256 = std::string(64, 'b')}}};
      ASSERT_TRUE(WriteInstalledTo(dir / "update\\.installed.next", next));
    }
    // Written after the files, so that "settings.ini.new" is older than it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    fs::WriteTestFile(dir / "update\\.journal",
                      std::string("quorvel install journal 1\n") + c.journal + "end\n");
    const Files outside = InstalledFiles(outsideDir.path);
    const Files inside = InstalledFiles(dir.path);

    const Status repaired = RepairTransaction(install::LayoutOf(dir.path));
    ASSERT_FALSE(repaired);
    EXPECT_NE(repaired.error().message.find("is not the launcher's own: "), std::string::npos)
        << repaired.error().message;
    EXPECT_NE(repaired.error().message.find(c.reason), std::string::npos)
        << repaired.error().message;
    EXPECT_FALSE(HasJournal(install::LayoutOf(dir.path))) << "a foreign journal would hold up every later install";
    EXPECT_EQ(InstalledFiles(outsideDir.path), outside);
    EXPECT_EQ(InstalledFiles(dir.path), inside);
  }
}

}  // namespace
}  // namespace quorvel::update
