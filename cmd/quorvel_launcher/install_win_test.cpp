// The installed-release record and the whole-release install end to end under Wine: the real
// launchers in fresh install directories against the local release server. A release-scope
// install stopped dead at every step of its transaction, the launcher replacing itself, and a
// second instance of the application running while the launcher starts.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "internal/fs/fs.h"
#include "testing/launcher_run_win.h"
#include "testing/launcher_setup_win.h"
#include "testing/release_server_env.h"
#include "testing/test_temp_dir.h"
#include "testing/zipwriter.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;
using testing::Files;
using testing::Finished;
using testing::LogMessages;
using testing::ReadAll;
using testing::Start;
using testing::Tree;
using testing::WaitStarted;
using testing::WriteAll;

class LauncherInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::ReadRunningServer(QUORVEL_TEST_SERVER_DIR, server_));
    ASSERT_TRUE(testing::ReadStandIns(QUORVEL_APP_OLD, QUORVEL_APP_NEW, oldApp_, newApp_));
  }

  // Serves tag of a repository of this test alone, its archive on the validated route, published
  // a minute ago; gives the launcher's arguments for it.
  std::vector<std::string> Publish(const std::string& tag,
                                   const std::vector<testing::ZipEntry>& entries,
                                   const std::string& variant) {
    return testing::PublishRelease(server_, {.owner = "inst", .tag = tag,
                                             .zip = testing::WriteZip(entries), .variant = variant})
        .args;
  }

  // One start of the launcher in dir, waited for; the application's start file is dir\started.txt
  // (removed first).
  Finished Run(const fs::TestTempDir& dir, const std::vector<std::string>& args,
               std::map<std::string, std::string> env = {}) {
    stdfs::remove(fs::PathFromUtf8(dir / "started.txt"));
    env["QUORVEL_STARTED"] = dir / "started.txt";
    return Start(dir / "quorvel_launcher.exe", args, env, scratch_ / ("run" + std::to_string(runs_++) + ".err"))
        .Wait();
  }

  // The install directory's files outside update, without the launcher and the start file.
  static Files Installed(const fs::TestTempDir& dir) {
    Files files;
    for (const auto& [name, content] : Tree(dir.path)) {
      if (name.starts_with("update") || name == "quorvel_launcher.exe" ||
          name == "started.txt" || name.ends_with("/")) {
        continue;
      }
      files[name] = content;
    }
    return files;
  }

  // A fresh install directory as an installer leaves it (the release-scope launcher, a
  // placeholder quorvel.exe, a file of the user's), brought to the release of args, whose files
  // with user.ini must be expected.
  void InstallFirst(const fs::TestTempDir& dir, const std::vector<std::string>& args,
                    const Files& expected) {
    testing::PrepareInstallDir(dir, QUORVEL_LAUNCHER_RELEASE_EXE);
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

// A release-scope install from v0.2.0 to v0.3.0 (files replaced, added in a new folder, one
// removed) stopped dead at every step of its transaction: the next start, with the update off,
// leaves exactly the previous or exactly the new release, byte for byte, and the start after it
// installs the new one. A file the launcher never installed is never touched.
TEST_F(LauncherInstall, ReleaseScopeStoppedAtEveryStepLeavesOneWholeRelease) {
  const std::vector<testing::ZipEntry> v2 = {{.name = "quorvel.exe", .data = oldApp_},
                                             {.name = "lib/x.dll", .data = "x v2", .method = 8},
                                             {.name = "docs/a.txt", .data = "a v2"},
                                             {.name = "old.dat", .data = "only in v2"}};
  const std::vector<testing::ZipEntry> v3 = {{.name = "quorvel.exe", .data = newApp_, .method = 8},
                                             {.name = "lib/x.dll", .data = "x v3"},
                                             {.name = "docs/a.txt", .data = "a v3"},
                                             {.name = "lib/new.dll", .data = "new in v3"},
                                             {.name = "plugins/p.dll", .data = "p v3"}};
  const Files before = {{"quorvel.exe", oldApp_}, {"lib/x.dll", "x v2"}, {"docs/a.txt", "a v2"},
                        {"old.dat", "only in v2"}, {"user.ini", "mine"}};
  const Files after = {{"quorvel.exe", newApp_},     {"lib/x.dll", "x v3"},
                       {"docs/a.txt", "a v3"},       {"lib/new.dll", "new in v3"},
                       {"plugins/p.dll", "p v3"},    {"user.ini", "mine"}};
  // Three files replaced (two renames each), two added, one removed.
  std::vector<std::string> points = {"set-journal", "set-staged-partly", "set-staged",
                                     "set-renaming"};
  for (int rename = 1; rename <= 9; ++rename) {
    points.push_back("set-rename-" + std::to_string(rename));
  }
  points.insert(points.end(), {"set-committed", "set-cleaned"});
  const std::vector<std::string> first = Publish("v0.2.0", v2, "-v2");
  const std::vector<std::string> second = Publish("v0.3.0", v3, "-v3");

  for (const std::string& point : points) {
    SCOPED_TRACE(point);
    fs::TestTempDir dir;
    ASSERT_NO_FATAL_FAILURE(InstallFirst(dir, first, before));

    const Finished stopped = Run(dir, second, {{"QUORVEL_FAULT_AT", point}});
    EXPECT_EQ(stopped.exitCode, 86u) << stopped.log;

    std::vector<std::string> off = second;
    off.push_back("-repo=");
    const Finished repaired = Run(dir, off);
    EXPECT_EQ(repaired.exitCode, 0u) << repaired.log;
    EXPECT_EQ(LogMessages(repaired.log), std::vector<std::string>{});
    const bool committed = point == "set-committed" || point == "set-cleaned";
    EXPECT_EQ(Installed(dir), committed ? after : before);
    const Files update = Tree(dir / "update");
    EXPECT_FALSE(update.count(".journal")) << "the repair left the journal";
    EXPECT_FALSE(update.count(".installed.next"));
    const std::optional<testing::Started> started = WaitStarted(dir / "started.txt");
    ASSERT_TRUE(started);
    EXPECT_EQ(started->version, committed ? "new" : "old");

    const Finished again = Run(dir, second);
    EXPECT_EQ(again.exitCode, 0u) << again.log;
    EXPECT_EQ(Installed(dir), after);
  }
}

// A release-scope release whose quorvel.exe cannot start: the whole previous release comes back
// (the files the new one replaced, added and removed, and the running launcher when the release
// brought one of its own), its application starts with the same arguments, and the release is
// not installed again; a release after it installs and keeps nothing of the previous one once
// its application has started. Stopped dead while the previous release comes back, the next
// start finishes putting it back.
TEST_F(LauncherInstall, ReleaseScopeReleaseThatCannotStartIsRolledBack) {
  const std::vector<testing::ZipEntry> v2 = {{.name = "quorvel.exe", .data = oldApp_},
                                             {.name = "lib/x.dll", .data = "x v2", .method = 8},
                                             {.name = "old.dat", .data = "only in v2"}};
  const std::vector<testing::ZipEntry> v3 = {
      {.name = "quorvel.exe", .data = "this is no program\r\n"},
      {.name = "lib/x.dll", .data = "x v3"},
      {.name = "plugins/p.dll", .data = "p v3"}};
  const std::vector<testing::ZipEntry> v4 = {{.name = "quorvel.exe", .data = newApp_, .method = 8},
                                             {.name = "lib/x.dll", .data = "x v4"}};
  const Files before = {{"quorvel.exe", oldApp_}, {"lib/x.dll", "x v2"},
                        {"old.dat", "only in v2"}, {"user.ini", "mine"}};
  const std::vector<std::string> first = Publish("v0.2.0", v2, "-v2");
  const std::string launcher = ReadAll(testing::HostPath(QUORVEL_LAUNCHER_RELEASE_EXE));
  std::vector<testing::ZipEntry> v3WithLauncher = v3;
  v3WithLauncher.push_back(
      {.name = "quorvel_launcher.exe", .data = ReadAll(testing::HostPath(QUORVEL_LAUNCHER_EXE))});
  struct Case {
    const char* name;
    std::vector<testing::ZipEntry> release;
    std::string stop;  // the fault point the launcher stops dead at; empty: none
  };
  const std::vector<Case> cases = {
      {"rolled back", v3, ""},
      {"rolled back, the release's new launcher too", v3WithLauncher, ""},
      {"stopped dead once uncommitted again", v3, "set-uncommitted"},
  };
  // What the launcher keeps for a rollback, or leaves of one.
  auto kept = [](const fs::TestTempDir& dir) {
    std::vector<std::string> names;
    for (const auto& [name, content] : Tree(dir.path)) {
      if (name.ends_with(".bak") || name.ends_with(".new") || name == "update/.journal" ||
          name.starts_with("update/.installed.")) {
        names.push_back(name);
      }
    }
    return names;
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::TestTempDir dir;
    ASSERT_NO_FATAL_FAILURE(InstallFirst(dir, first, before));
    std::vector<std::string> broken =
        Publish("v0.3.0", c.release, "-v3-" + std::to_string(&c - cases.data()));
    broken.insert(broken.end(), {"--", "two words"});

    std::map<std::string, std::string> env;
    if (!c.stop.empty()) env["QUORVEL_FAULT_AT"] = c.stop;
    const Finished done = Run(dir, broken, env);
    const std::vector<std::string> log = LogMessages(done.log);
    std::vector<std::string> lastArgs = broken;
    if (c.stop.empty()) {
      EXPECT_EQ(done.exitCode, 0u) << done.log;
      ASSERT_EQ(log.size(), 3u) << done.log;
      EXPECT_EQ(log[1], "update installed: v0.3.0");
      EXPECT_TRUE(log[2].starts_with("release v0.3.0 did not start (")) << log[2];
      EXPECT_TRUE(log[2].ends_with("); the previous release is back")) << log[2];
      EXPECT_TRUE(stdfs::exists(fs::PathFromUtf8(dir / "update\\.failed")));
      EXPECT_FALSE(stdfs::exists(fs::PathFromUtf8(dir / "update\\v0.3.0")))
          << "the failed release's staging folder stayed";
    } else {
      EXPECT_EQ(done.exitCode, 86u) << done.log;
      std::vector<std::string> off = broken;
      off.insert(off.begin() + 3, "-repo=");
      lastArgs = off;
      const Finished repaired = Run(dir, off);
      EXPECT_EQ(repaired.exitCode, 0u) << repaired.log;
      EXPECT_EQ(LogMessages(repaired.log), std::vector<std::string>{});
    }
    EXPECT_EQ(Installed(dir), before);
    EXPECT_EQ(kept(dir), std::vector<std::string>{});
    EXPECT_TRUE(ReadAll(dir / "quorvel_launcher.exe") == launcher) << "not the previous launcher";
    const std::optional<testing::Started> started = WaitStarted(dir / "started.txt");
    ASSERT_TRUE(started);
    EXPECT_EQ(started->version, "old");
    EXPECT_EQ(started->args, lastArgs);
    if (&c != &cases.front()) continue;

    const Finished refused = Run(dir, broken);
    EXPECT_EQ(refused.exitCode, 0u) << refused.log;
    const std::vector<std::string> again = LogMessages(refused.log);
    ASSERT_EQ(again.size(), 2u) << refused.log;
    EXPECT_TRUE(
        again[1].starts_with("auto update skipped: release v0.3.0 did not start here before"))
        << again[1];
    EXPECT_EQ(Installed(dir), before);

    const Finished fixed = Run(dir, Publish("v0.4.0", v4, "-v4"));
    EXPECT_EQ(fixed.exitCode, 0u) << fixed.log;
    EXPECT_EQ(LogMessages(fixed.log), (std::vector<std::string>{
                                          "update available: v0.1.1 -> v0.4.0",
                                          "update installed: v0.4.0"}));
    EXPECT_EQ(Installed(dir), (Files{{"quorvel.exe", newApp_}, {"lib/x.dll", "x v4"},
                                     {"user.ini", "mine"}}));
    EXPECT_EQ(kept(dir), std::vector<std::string>{});
    ASSERT_TRUE(WaitStarted(dir / "started.txt"));
  }
}

// An entry quorvel_launcher.exe in a release-scope release replaces the running launcher: it is
// renamed aside, the new one goes in with the rest, and a later start deletes the old one.
TEST_F(LauncherInstall, LauncherReplacesItself) {
  const std::string running = ReadAll(testing::HostPath(QUORVEL_LAUNCHER_RELEASE_EXE));
  const std::string next = ReadAll(testing::HostPath(QUORVEL_LAUNCHER_EXE));
  ASSERT_NE(running, next);
  const std::vector<std::string> args =
      Publish("v0.2.0", {{.name = "quorvel.exe", .data = newApp_, .method = 8},
                         {.name = "quorvel_launcher.exe", .data = next, .method = 8}},
              "");
  fs::TestTempDir dir;
  WriteAll(dir / "quorvel_launcher.exe", running);
  WriteAll(dir / "quorvel.exe", oldApp_);
  const Finished done = Run(dir, args);
  EXPECT_EQ(done.exitCode, 0u) << done.log;
  EXPECT_EQ(LogMessages(done.log), (std::vector<std::string>{
                                       "update available: v0.1.1 -> v0.2.0",
                                       "update installed: v0.2.0"}));
  ASSERT_TRUE(WaitStarted(dir / "started.txt"));
  Files files = Tree(dir.path);
  EXPECT_EQ(files["quorvel_launcher.exe"], next);
  EXPECT_EQ(files["quorvel.exe"], newApp_);
  // It was running when the transaction ended: it could only be renamed.
  EXPECT_EQ(files["quorvel_launcher.exe.bak"], running);

  std::vector<std::string> off = args;
  off.push_back("-repo=");
  const Finished later = Run(dir, off);
  EXPECT_EQ(later.exitCode, 0u) << later.log;
  files = Tree(dir.path);
  EXPECT_FALSE(files.count("quorvel_launcher.exe.bak")) << "the old launcher stayed";
  EXPECT_EQ(files["quorvel_launcher.exe"], next);
}

// Every file and directory of root with its content and identity.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> seen;
  for (const auto& [name, content] : Tree(root)) {
    const Result<fs::FileIdentity> id = fs::IdentityOf(root + "\\" + name);
    std::ostringstream text;
    if (id) text << id->index << " " << id->size << " " << id->lastWrite << " ";
    seen[name] = text.str() + content;
  }
  return seen;
}

// The application is still running (a first instance) while the launcher starts again: an
// up-to-date start renames nothing and writes nothing, and starts a second instance; an update
// then moves the running one aside, and a start after it has ended deletes it.
TEST_F(LauncherInstall, SecondInstanceRunningDuringStarts) {
  const std::string recorder = ReadAll(testing::HostPath(QUORVEL_RECORDER_EXE));
  const std::vector<std::string> args =
      Publish("v0.2.0", {{.name = "quorvel.exe", .data = recorder, .method = 8}}, "-1");
  fs::TestTempDir dir;
  stdfs::copy_file(fs::PathFromUtf8(testing::HostPath(QUORVEL_LAUNCHER_EXE)),
                   fs::PathFromUtf8(dir / "quorvel_launcher.exe"));
  WriteAll(dir / "quorvel.exe", oldApp_);
  const std::string release = scratch_ / "release";
  const std::map<std::string, std::string> hold = {{"QUORVEL_RECORD", scratch_ / "first.txt"},
                                                   {"QUORVEL_RECORD_HOLD", release}};
  const Finished installed = Run(dir, args, hold);
  ASSERT_EQ(installed.exitCode, 0u) << installed.log;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!stdfs::exists(fs::PathFromUtf8(scratch_ / "first.txt")) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(stdfs::exists(fs::PathFromUtf8(scratch_ / "first.txt"))) << "first instance";

  const std::map<std::string, std::string> before = Snapshot(dir.path);
  const Finished upToDate = Run(dir, args, {{"QUORVEL_RECORD", scratch_ / "second.txt"}});
  EXPECT_EQ(upToDate.exitCode, 0u) << upToDate.log;
  EXPECT_EQ(LogMessages(upToDate.log), std::vector<std::string>{});
  EXPECT_EQ(Snapshot(dir.path), before);
  const auto second = std::chrono::steady_clock::now() + 10s;
  while (!stdfs::exists(fs::PathFromUtf8(scratch_ / "second.txt")) &&
         std::chrono::steady_clock::now() < second) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(stdfs::exists(fs::PathFromUtf8(scratch_ / "second.txt"))) << "no second instance";

  const std::vector<std::string> newer =
      Publish("v0.3.0", {{.name = "quorvel.exe", .data = newApp_, .method = 8}}, "-2");
  const Finished updated = Run(dir, newer);
  EXPECT_EQ(updated.exitCode, 0u) << updated.log;
  EXPECT_EQ(LogMessages(updated.log), (std::vector<std::string>{
                                          "update available: v0.1.1 -> v0.3.0",
                                          "update installed: v0.3.0"}));
  // Moved aside under a leftover name of its own, so the backup's name is free for the next one.
  const auto aside = [&] {
    const auto tree = Tree(dir.path);
    const auto found = std::ranges::find_if(
        tree, [](const auto& f) { return f.first.starts_with("quorvel.exe.bak"); });
    return found == tree.end() ? std::string() : found->first + " " + found->second;
  };
  EXPECT_TRUE(aside().starts_with("quorvel.exe.bak.leftover-"))
      << "the running one was not moved aside";
  EXPECT_TRUE(aside().ends_with(" " + recorder));
  WriteAll(release, "");  // the first instance ends

  // The start after that, up to date, deletes the backup once nothing runs it.
  bool gone = false;
  for (const auto until = std::chrono::steady_clock::now() + 20s;
       !gone && std::chrono::steady_clock::now() < until;) {
    const Finished later = Run(dir, newer);
    EXPECT_EQ(LogMessages(later.log), std::vector<std::string>{});
    gone = aside().empty();
    if (!gone) std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(gone) << "the backup of the ended instance stayed";
  EXPECT_EQ(Tree(dir.path)["quorvel.exe"], newApp_);
}

}  // namespace
}  // namespace quorvel
