// Releases of awkward shapes end to end under Wine, the real launchers in fresh install
// directories against the local release server: starts that wait on the lock while another
// downloads, an asset published again under the same ETag, two archive names for one file (an
// 8.3 alias), and folders that become files and files that become folders.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/common/text.h"
#include "internal/common/utf.h"
#include "internal/fs/fs.h"
#include "internal/install/install_record.h"
#include "testing/launcher_run_win.h"
#include "testing/launcher_setup_win.h"
#include "testing/release_server_env.h"
#include "testing/release_server_fixture.h"
#include "testing/test_temp_dir.h"
#include "testing/zipwriter.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;
using testing::Files;
using testing::Finished;
using testing::LogMessages;
using testing::PrepareInstallDir;
using testing::PublishedRelease;
using testing::ReadAll;
using testing::Running;
using testing::Sha256Hex;
using testing::Start;
using testing::Tree;
using testing::WaitStarted;
using testing::WriteAll;
using testing::ZipEntry;

// How a failure message shows the stand-in applications.
constexpr char kOldApp[] = "<old app>";
constexpr char kNewApp[] = "<new app>";

// How many of messages hold every one of parts.
std::size_t CountNaming(const std::vector<std::string>& messages,
                        const std::vector<std::string>& parts) {
  return std::ranges::count_if(messages, [&](const std::string& message) {
    return std::ranges::all_of(parts, [&](const std::string& part) {
      return message.find(part) != std::string::npos;
    });
  });
}

class ReleaseShapes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::ReadRunningServer(QUORVEL_TEST_SERVER_DIR, server_));
    ASSERT_TRUE(testing::ReadStandIns(QUORVEL_APP_OLD, QUORVEL_APP_NEW, oldApp_, newApp_));
  }

  // Serves tag as the latest release of a repository of this test and variant alone, the archive
  // zip on route/NAME.zip (testing::PublishRelease); digest is the asset's "digest" member, none
  // when empty. Publishing the same variant again replaces both, the URL staying the same.
  PublishedRelease Publish(const std::string& tag, const std::string& zip,
                           const std::string& variant, const std::string& route = "attachment",
                           const std::string& digest = "") {
    return testing::PublishRelease(server_, {.owner = "shapes", .tag = tag, .zip = zip,
                                             .variant = variant, .route = route,
                                             .digest = digest});
  }

  // Starts the launcher in dir without waiting, env set for it; the application's start file is
  // dir\started-N.txt (removed first).
  Running StartIn(const fs::TestTempDir& dir, const std::vector<std::string>& args, int n,
                  std::map<std::string, std::string> env = {}) {
    const std::string started = dir / ("started-" + std::to_string(n) + ".txt");
    stdfs::remove(fs::PathFromUtf8(started));
    env["QUORVEL_STARTED"] = started;
    return Start(dir / "quorvel_launcher.exe", args, env,
                 scratch_ / ("run" + std::to_string(runs_++) + ".err"));
  }

  // One start of the launcher in dir, waited for, its start file dir\started-0.txt.
  Finished Run(const fs::TestTempDir& dir, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env = {}) {
    return StartIn(dir, args, 0, env).Wait();
  }

  // The version of the application that the last Run started.
  static std::string StartedVersion(const fs::TestTempDir& dir) {
    const std::optional<testing::Started> started = WaitStarted(dir / "started-0.txt");
    return started ? started->version : "nothing started";
  }

  // A file's content as the comparisons below hold it, readable in a failure message: the
  // stand-ins by name, other large content by its size and SHA-256, small content as it is.
  std::string Shown(const std::string& content) const {
    if (content == oldApp_) return kOldApp;
    if (content == newApp_) return kNewApp;
    if (content.size() > 200) {
      return "<" + std::to_string(content.size()) + " bytes, sha256 " + Sha256Hex(content) + ">";
    }
    return content;
  }

  // The files and folders (with a trailing "/") of D outside update, without the launcher and the
  // start files.
  Files Installed(const fs::TestTempDir& dir) const {
    Files files;
    for (const auto& [name, content] : Tree(dir.path)) {
      if (!name.starts_with("update/") && name != "quorvel_launcher.exe" &&
          !name.starts_with("started-")) {
        files[name] = Shown(content);
      }
    }
    return files;
  }

  // What a refused release must leave as it was: everything of D outside update, the launcher
  // among it, and the installed-release record and the journal (none) byte for byte.
  Files Kept(const fs::TestTempDir& dir) const {
    Files files = Installed(dir);
    files["quorvel_launcher.exe"] = Shown(ReadAll(dir / "quorvel_launcher.exe"));
    files["update/.installed"] = ReadAll(dir / "update\\.installed");
    files["update/.journal"] = ReadAll(dir / "update\\.journal");
    return files;
  }

  // The paths the installed-release record lists, in order.
  static std::vector<std::string> RecordedPaths(const fs::TestTempDir& dir) {
    const std::optional<install::InstalledRelease> record =
        install::ParseInstalled(ReadAll(dir / "update\\.installed"));
    if (!record) return {"no record"};
    std::vector<std::string> paths;
    for (const install::InstalledFile& file : record->files) paths.push_back(file.path);
    std::ranges::sort(paths);
    return paths;
  }

  // dir prepared for the release scope and brought to the release of args, whose files with
  // user.ini must be expected.
  void InstallFirst(const fs::TestTempDir& dir, const std::vector<std::string>& args,
                    const Files& expected) {
    PrepareInstallDir(dir, QUORVEL_LAUNCHER_RELEASE_EXE);
    const Finished installed = Run(dir, args);
    ASSERT_EQ(installed.exitCode, 0u) << installed.log;
    ASSERT_EQ(Installed(dir), expected) << installed.log;
  }

  testing::ReleaseServer server_;
  std::string oldApp_;
  std::string newApp_;
  fs::TestTempDir scratch_;
  int runs_ = 0;
};

// Four starts during one download, in both scopes: the first downloads and installs; the three
// that start while it downloads wait for the lock, then find the release installed and ask the
// server only whether the archive changed. One install in all, one whole transfer, and every
// start starts the new application.
TEST_F(ReleaseShapes, StartsWaitingOnTheLockFindTheInstallDone) {
  // 8 MiB at 1 MiB a second: the first start downloads for about 8 s.
  std::string filler(8 << 20, '\0');
  for (std::size_t i = 0; i < filler.size(); ++i) filler[i] = char((i * 2654435761u) >> 13);
  const std::string zip = testing::WriteZip(std::vector<ZipEntry>{
      {.name = "quorvel.exe", .data = newApp_, .method = 8}, {.name = "data.bin", .data = filler}});
  struct Case {
    const char* name;
    const char* launcher;
    Files installed;
  };
  const std::vector<Case> cases = {
      {"exe scope", QUORVEL_LAUNCHER_EXE, {{"quorvel.exe", kNewApp}, {"user.ini", "mine"}}},
      {"release scope", QUORVEL_LAUNCHER_RELEASE_EXE,
       {{"quorvel.exe", kNewApp}, {"data.bin", Shown(filler)}, {"user.ini", "mine"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PublishedRelease release = Publish(
        "v0.2.0", zip, "-" + std::to_string(&c - cases.data()), "paced/1024/attachment");
    fs::TestTempDir dir;
    PrepareInstallDir(dir, c.launcher);
    std::vector<Running> starts;
    starts.push_back(StartIn(dir, release.args, 0));
    // The staging folder is made under the lock, just before the download begins.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!stdfs::exists(fs::PathFromUtf8(dir / "update\\v0.2.0")) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(stdfs::exists(fs::PathFromUtf8(dir / "update\\v0.2.0"))) << "no download began";
    for (int n = 1; n < 4; ++n) starts.push_back(StartIn(dir, release.args, n));
    EXPECT_EQ(WaitForSingleObject(starts[0].info.hProcess, 0), DWORD{WAIT_TIMEOUT})
        << "the first start ended before the others began: the archive came too fast";
    std::vector<Finished> done;
    for (Running& start : starts) done.push_back(start.Wait());

    std::vector<std::string> all;
    for (const Finished& finished : done) {
      EXPECT_EQ(finished.exitCode, 0u) << finished.log;
      const std::vector<std::string> messages = LogMessages(finished.log);
      all.insert(all.end(), messages.begin(), messages.end());
    }
    EXPECT_EQ(CountNaming(all, {"update installed:"}), 1u) << ::testing::PrintToString(all);
    EXPECT_EQ(LogMessages(done[0].log), (std::vector<std::string>{
                                            "update available: v0.1.1 -> v0.2.0",
                                            "update installed: v0.2.0"}));
    for (int n = 1; n < 4; ++n) {
      EXPECT_EQ(LogMessages(done[n].log), std::vector<std::string>{}) << "start " << n;
    }
    // The archive crossed the network once; the others asked with its validators.
    const std::vector<std::string> lines = testing::DownloadLog(server_, release.file);
    ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "attachment 200 " + std::to_string(zip.size()));
    for (int n = 1; n < 4; ++n) {
      EXPECT_TRUE(lines[n].starts_with("attachment 304 0 If-None-Match=")) << lines[n];
    }
    for (int n = 0; n < 4; ++n) {
      const std::optional<testing::Started> started =
          WaitStarted(dir / ("started-" + std::to_string(n) + ".txt"));
      ASSERT_TRUE(started) << "start " << n << " started nothing";
      EXPECT_EQ(started->version, "new") << "start " << n;
    }
    EXPECT_EQ(Installed(dir), c.installed);
  }
}

// The asset of an installed release published again in place: other bytes under the same tag and
// URL, the release's "sha256:" digest changed with them, the server's ETag kept (so a conditional
// request would get a 304). The digest tells: the next start downloads the archive whole and
// installs it as a new release, and is up to date after that.
TEST_F(ReleaseShapes, AssetPublishedAgainUnderItsETagIsInstalled) {
  const std::string first = testing::WriteZip(
      std::vector<ZipEntry>{{.name = "quorvel.exe", .data = oldApp_, .method = 8}});
  const std::string second = testing::WriteZip(
      std::vector<ZipEntry>{{.name = "quorvel.exe", .data = newApp_, .method = 8}});
  const std::string route = "fixed-etag/kept-tag/attachment";
  const std::string notModified = "attachment 304 0 If-None-Match=\"kept-tag\"";
  const std::vector<std::string> installs = {"update available: v0.1.1 -> v0.2.0",
                                             "update installed: v0.2.0"};
  struct Case {
    const char* name;
    const char* launcher;
  };
  const Case cases[] = {{"exe scope", QUORVEL_LAUNCHER_EXE},
                        {"release scope", QUORVEL_LAUNCHER_RELEASE_EXE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string variant = "-" + std::to_string(&c - cases);
    fs::TestTempDir dir;
    PrepareInstallDir(dir, c.launcher);
    const PublishedRelease release =
        Publish("v0.2.0", first, variant, route, "sha256:" + Sha256Hex(first));
    const Finished installed = Run(dir, release.args);
    EXPECT_EQ(installed.exitCode, 0u) << installed.log;
    EXPECT_EQ(LogMessages(installed.log), installs);
    EXPECT_EQ(StartedVersion(dir), "old");

    // Nothing changed: the kept ETag earns a 304 and the start is up to date.
    const Finished same = Run(dir, release.args);
    EXPECT_EQ(LogMessages(same.log), std::vector<std::string>{});
    std::vector<std::string> lines = testing::DownloadLog(server_, release.file);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), notModified);

    ASSERT_EQ(Publish("v0.2.0", second, variant, route, "sha256:" + Sha256Hex(second)).args,
              release.args);
    const Finished again = Run(dir, release.args);
    EXPECT_EQ(again.exitCode, 0u) << again.log;
    EXPECT_EQ(LogMessages(again.log), installs);
    lines = testing::DownloadLog(server_, release.file);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "attachment 200 " + std::to_string(second.size()))
        << "not asked for whole, without the old validators";
    EXPECT_EQ(Shown(ReadAll(dir / "quorvel.exe")), kNewApp);
    EXPECT_EQ(StartedVersion(dir), "new");

    const Finished settled = Run(dir, release.args);
    EXPECT_EQ(LogMessages(settled.log), std::vector<std::string>{});
    EXPECT_EQ(testing::DownloadLog(server_, release.file).back(), notModified);
  }
}

// The 8.3 alias Wine gives longName, asked of a probe file of that name in a scratch folder (the
// alias follows from the name). Fails the test when the alias does not reach the probe.
std::string ShortAlias(const fs::TestTempDir& scratch, const std::string& longName) {
  const std::string probe = scratch / ("probe\\" + longName);
  WriteAll(probe, "probe");
  const std::u16string wide = Utf8ToUtf16(probe);
  std::u16string shortPath(MAX_PATH, u'\0');
  const DWORD n = GetShortPathNameW(reinterpret_cast<const wchar_t*>(wide.c_str()),
                                    reinterpret_cast<wchar_t*>(shortPath.data()), MAX_PATH);
  EXPECT_TRUE(n > 0 && n < MAX_PATH) << "GetShortPathNameW " << probe << ": " << GetLastError();
  shortPath.resize(n < MAX_PATH ? n : 0);
  const std::string text = Utf16ToUtf8(shortPath);
  const std::string alias = text.substr(text.rfind('\\') + 1);
  EXPECT_NE(alias, longName) << "no short name for " << longName;
  EXPECT_EQ(ReadAll(scratch / ("probe\\" + alias)), "probe") << alias << " does not reach the file";
  return alias;
}

// A release whose archive names one file twice, by its long name and by its 8.3 alias, each
// entry with its own content: refused with one line naming both, D as it was. Unpacked, the long
// name first, the alias reaches it in the staging folder. Where the installed release has the
// long name, an entry of the alias reaches that file in D, and is refused on its own, named in
// one line. A release with the long name alone installs.
TEST_F(ReleaseShapes, TwoNamesOfOneFileAreRefused) {
  const std::string longName = "longname-library.dll";
  const std::string alias = ShortAlias(scratch_, longName);
  ASSERT_FALSE(::testing::Test::HasFailure());
  struct Case {
    const char* name;
    std::vector<std::string> entries;  // they name one file
    bool longInstalled;                // the installed release has longName
    bool bothNamed;                    // the line names both entries; else the first
  };
  const std::vector<Case> cases = {
      {"long name first", {longName, alias}, false, true},
      {"in a folder", {"lib/" + longName, "lib/" + alias}, false, true},
      {"alias first, the long name installed", {alias, longName}, true, false},
      {"the alias alone, the long name installed", {alias}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string number = std::to_string(&c - cases.data());
    std::vector<ZipEntry> first = {{.name = "quorvel.exe", .data = oldApp_}};
    Files before = {{"quorvel.exe", kOldApp}, {"user.ini", "mine"}};
    if (c.longInstalled) {
      first.push_back({.name = longName, .data = "installed"});
      before[longName] = "installed";
    }
    fs::TestTempDir dir;
    ASSERT_NO_FATAL_FAILURE(
        InstallFirst(dir, Publish("v0.2.0", testing::WriteZip(first), "-v2-" + number).args,
                     before));
    std::vector<ZipEntry> entries = {{.name = "quorvel.exe", .data = newApp_, .method = 8}};
    for (const std::string& name : c.entries) {
      entries.push_back({.name = name, .data = "reached as " + name});
    }
    const Files kept = Kept(dir);
    const Finished refused =
        Run(dir, Publish("v0.3.0", testing::WriteZip(entries), "-v3-" + number).args);
    EXPECT_EQ(refused.exitCode, 0u) << refused.log;
    const std::vector<std::string> messages = LogMessages(refused.log);
    // The line names the entries by their paths in D, quoted.
    std::vector<std::string> named = {"auto update skipped: zip entr"};
    if (c.bothNamed) named.push_back(" name one file in ");
    for (std::string entry : c.entries) {
      std::ranges::replace(entry, '/', '\\');
      named.push_back(GoQuote(entry));
      if (!c.bothNamed) break;
    }
    EXPECT_EQ(CountNaming(messages, named), 1u) << refused.log;
    EXPECT_EQ(CountNaming(messages, {"update installed"}), 0u) << refused.log;
    EXPECT_EQ(Kept(dir), kept);
    EXPECT_EQ(StartedVersion(dir), "old");
    if (&c != &cases.front()) continue;

    const Finished control =
        Run(dir, Publish("v0.4.0",
                         testing::WriteZip(std::vector<ZipEntry>{
                             {.name = "quorvel.exe", .data = newApp_, .method = 8},
                             {.name = longName, .data = "the long name alone"}}),
                         "-v4")
                     .args);
    EXPECT_EQ(control.exitCode, 0u) << control.log;
    EXPECT_EQ(LogMessages(control.log), (std::vector<std::string>{
                                            "update available: v0.1.1 -> v0.4.0",
                                            "update installed: v0.4.0"}));
    EXPECT_EQ(Installed(dir), (Files{{"quorvel.exe", kNewApp},
                                     {longName, "the long name alone"},
                                     {"user.ini", "mine"}}));
    EXPECT_EQ(RecordedPaths(dir), (std::vector<std::string>{longName, "quorvel.exe"}));
  }
}

// The release-scope releases of the type-change tests: v0.2.0 with a folder plugins (a file in
// it and one in a folder below), v0.3.0 with a file plugins, v0.4.0 with a folder plugins again.
struct TypeChanges {
  std::vector<ZipEntry> folder;
  std::vector<ZipEntry> file;
  std::vector<ZipEntry> folderAgain;
};

TypeChanges TypeChangeReleases(const std::string& oldApp, const std::string& newApp) {
  return {.folder = {{.name = "quorvel.exe", .data = oldApp},
                     {.name = "plugins/a.dll", .data = "a v2"},
                     {.name = "plugins/sub/b.dll", .data = "b v2", .method = 8}},
          .file = {{.name = "quorvel.exe", .data = newApp, .method = 8},
                   {.name = "plugins", .data = "plugins, a file in v3"}},
          .folderAgain = {{.name = "quorvel.exe", .data = oldApp},
                          {.name = "plugins/c.dll", .data = "c v4"}}};
}

// A folder of the installed release that is a file in the next one, and a file that is a folder
// in the one after: each installs, and the record lists what is there.
TEST_F(ReleaseShapes, FolderBecomesFileAndFileBecomesFolder) {
  const TypeChanges releases = TypeChangeReleases(oldApp_, newApp_);
  fs::TestTempDir dir;
  ASSERT_NO_FATAL_FAILURE(InstallFirst(
      dir, Publish("v0.2.0", testing::WriteZip(releases.folder), "-v2").args,
      {{"quorvel.exe", kOldApp}, {"plugins/", ""}, {"plugins/a.dll", "a v2"},
       {"plugins/sub/", ""}, {"plugins/sub/b.dll", "b v2"}, {"user.ini", "mine"}}));

  const Finished toFile = Run(dir, Publish("v0.3.0", testing::WriteZip(releases.file), "-v3").args);
  EXPECT_EQ(toFile.exitCode, 0u) << toFile.log;
  EXPECT_EQ(LogMessages(toFile.log), (std::vector<std::string>{
                                         "update available: v0.1.1 -> v0.3.0",
                                         "update installed: v0.3.0"}));
  EXPECT_EQ(Installed(dir), (Files{{"quorvel.exe", kNewApp},
                                   {"plugins", "plugins, a file in v3"},
                                   {"user.ini", "mine"}}));
  EXPECT_EQ(RecordedPaths(dir), (std::vector<std::string>{"plugins", "quorvel.exe"}));
  EXPECT_EQ(StartedVersion(dir), "new");

  const Finished toFolder =
      Run(dir, Publish("v0.4.0", testing::WriteZip(releases.folderAgain), "-v4").args);
  EXPECT_EQ(toFolder.exitCode, 0u) << toFolder.log;
  EXPECT_EQ(LogMessages(toFolder.log), (std::vector<std::string>{
                                           "update available: v0.1.1 -> v0.4.0",
                                           "update installed: v0.4.0"}));
  EXPECT_EQ(Installed(dir), (Files{{"quorvel.exe", kOldApp},
                                   {"plugins/", ""},
                                   {"plugins/c.dll", "c v4"},
                                   {"user.ini", "mine"}}));
  EXPECT_EQ(RecordedPaths(dir), (std::vector<std::string>{"plugins\\c.dll", "quorvel.exe"}));
  EXPECT_EQ(StartedVersion(dir), "old");
}

// Folder to file and file to folder, each stopped dead at every step of its transaction: the
// next start, with the update off, leaves exactly the previous release or exactly the new one,
// byte for byte, and the start after it installs the new one. Each rename refused instead: the
// previous release is back at once.
TEST_F(ReleaseShapes, TypeChangeStoppedAtEveryStepLeavesOneWholeRelease) {
  const TypeChanges releases = TypeChangeReleases(oldApp_, newApp_);
  const Files folder = {{"quorvel.exe", kOldApp}, {"plugins/", ""}, {"plugins/a.dll", "a v2"},
                        {"plugins/sub/", ""},     {"plugins/sub/b.dll", "b v2"},
                        {"user.ini", "mine"}};
  const Files file = {{"quorvel.exe", kNewApp}, {"plugins", "plugins, a file in v3"},
                      {"user.ini", "mine"}};
  const Files folderAgain = {{"quorvel.exe", kOldApp}, {"plugins/", ""},
                             {"plugins/c.dll", "c v4"}, {"user.ini", "mine"}};
  struct Direction {
    const char* name;
    std::vector<std::string> from;
    const Files& before;
    std::vector<std::string> to;
    const Files& after;
  };
  const std::vector<Direction> directions = {
      {"folder to file", Publish("v0.2.0", testing::WriteZip(releases.folder), "-v2").args, folder,
       Publish("v0.3.0", testing::WriteZip(releases.file), "-v3").args, file},
      {"file to folder", Publish("v0.3.0", testing::WriteZip(releases.file), "-v3").args, file,
       Publish("v0.4.0", testing::WriteZip(releases.folderAgain), "-v4").args, folderAgain},
  };
  for (const Direction& d : directions) {
    SCOPED_TRACE(d.name);
    std::vector<std::string> points = {"set-journal", "set-staged-partly", "set-staged",
                                       "set-renaming"};
    // More than any of these transactions makes; the first one not reached ends them.
    for (int rename = 1; rename <= 16; ++rename) {
      points.push_back("set-rename-" + std::to_string(rename));
    }
    points.insert(points.end(), {"set-committed", "set-cleaned"});
    int renames = 0;
    bool pastLastRename = false;
    for (const std::string& point : points) {
      const bool rename = point.starts_with("set-rename-");
      if (rename && pastLastRename) continue;
      SCOPED_TRACE(point);
      fs::TestTempDir dir;
      ASSERT_NO_FATAL_FAILURE(InstallFirst(dir, d.from, d.before));
      const Finished stopped = Run(dir, d.to, {{"QUORVEL_FAULT_AT", point}});
      if (rename && stopped.exitCode == 0u && renames > 0) {
        pastLastRename = true;  // the install ran to its end
        EXPECT_EQ(Installed(dir), d.after);
        continue;
      }
      EXPECT_EQ(stopped.exitCode, 86u) << stopped.log;
      renames += rename ? 1 : 0;

      std::vector<std::string> off = d.to;
      off.push_back("-repo=");
      const Finished repaired = Run(dir, off);
      EXPECT_EQ(repaired.exitCode, 0u) << repaired.log;
      EXPECT_EQ(LogMessages(repaired.log), std::vector<std::string>{});
      const bool committed = point == "set-committed" || point == "set-cleaned";
      EXPECT_EQ(Installed(dir), committed ? d.after : d.before);
      const Files update = Tree(dir / "update");
      EXPECT_FALSE(update.count(".journal")) << "the repair left the journal";
      EXPECT_FALSE(update.count(".installed.next"));
      EXPECT_FALSE(update.count(".installed.prev"));

      const Finished again = Run(dir, d.to);
      EXPECT_EQ(again.exitCode, 0u) << again.log;
      EXPECT_EQ(Installed(dir), d.after);
    }
    EXPECT_TRUE(pastLastRename) << "more renames than the points tried";
    EXPECT_GE(renames, 3) << "fewer renames than a replaced file and a retyped path need";

    for (int n = 1; n <= renames; ++n) {
      SCOPED_TRACE("rename " + std::to_string(n) + " refused");
      fs::TestTempDir dir;
      ASSERT_NO_FATAL_FAILURE(InstallFirst(dir, d.from, d.before));
      const Finished refused =
          Run(dir, d.to, {{"QUORVEL_FAULT_FAIL", "set-rename-" + std::to_string(n)}});
      EXPECT_EQ(refused.exitCode, 0u) << refused.log;
      EXPECT_EQ(CountNaming(LogMessages(refused.log), {"auto update skipped: "}), 1u)
          << refused.log;
      EXPECT_EQ(Installed(dir), d.before);
      EXPECT_FALSE(Tree(dir / "update").count(".journal")) << "the journal stayed";
      EXPECT_EQ(StartedVersion(dir), d.before.at("quorvel.exe") == kOldApp ? "old" : "new");
    }
  }
}

// A folder of the installed release that holds a file of the user's (at its top or deeper) is not
// replaced by a file: the release is refused before anything changes, with one line naming the
// folder.
TEST_F(ReleaseShapes, FolderWithTheUsersFilesStays) {
  const TypeChanges releases = TypeChangeReleases(oldApp_, newApp_);
  const std::vector<std::string> first =
      Publish("v0.2.0", testing::WriteZip(releases.folder), "-v2").args;
  const std::vector<std::string> second =
      Publish("v0.3.0", testing::WriteZip(releases.file), "-v3").args;
  for (const char* mine : {"plugins\\mine.txt", "plugins\\sub\\mine.txt"}) {
    SCOPED_TRACE(mine);
    fs::TestTempDir dir;
    ASSERT_NO_FATAL_FAILURE(InstallFirst(
        dir, first,
        {{"quorvel.exe", kOldApp}, {"plugins/", ""}, {"plugins/a.dll", "a v2"},
         {"plugins/sub/", ""}, {"plugins/sub/b.dll", "b v2"}, {"user.ini", "mine"}}));
    WriteAll(dir / mine, "the user's own");
    const Files kept = Kept(dir);

    const Finished refused = Run(dir, second);
    EXPECT_EQ(refused.exitCode, 0u) << refused.log;
    const std::vector<std::string> messages = LogMessages(refused.log);
    EXPECT_EQ(CountNaming(messages, {"auto update skipped: zip entry \"plugins\" cannot be",
                                     "\\plugins holds files", "did not install"}),
              1u)
        << refused.log;
    EXPECT_EQ(CountNaming(messages, {"update installed"}), 0u) << refused.log;
    EXPECT_EQ(Kept(dir), kept);
    EXPECT_EQ(StartedVersion(dir), "old");
  }
}

}  // namespace
}  // namespace quorvel
