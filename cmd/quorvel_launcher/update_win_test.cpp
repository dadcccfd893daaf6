// The launcher end to end under Wine: the real executable in a fresh install directory, talking to
// the local HTTPS release server, replacing a stand-in quorvel.exe ("old") by the one in the
// release ("new") and starting whichever is installed.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/cmdline/cmdline.h"
#include "internal/common/utf.h"
#include "internal/fs/lock.h"
#include "internal/https/client.h"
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
using testing::ReadAll;
using testing::Running;
using testing::Start;
using testing::Started;
using testing::Tree;
using testing::WaitStarted;
using testing::WriteAll;

class LauncherUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::ReadRunningServer(QUORVEL_TEST_SERVER_DIR, server_));
    ASSERT_TRUE(testing::ReadStandIns(QUORVEL_APP_OLD, QUORVEL_APP_NEW, oldApp_, newApp_));
    InstallLauncher(QUORVEL_LAUNCHER_EXE);
    WriteAll(dir_ / "quorvel.exe", oldApp_);
  }

  // The launcher lives in the install directory: that is where it looks for quorvel.exe.
  void InstallLauncher(const char* build) {
    stdfs::copy_file(fs::PathFromUtf8(testing::HostPath(build)),
                     fs::PathFromUtf8(dir_ / "quorvel_launcher.exe"),
                     stdfs::copy_options::overwrite_existing);
  }

  std::string ReleaseZip() const {
    const std::vector<testing::ZipEntry> entries = {
        {.name = "quorvel.exe", .data = newApp_, .method = 8},
        {.name = "readme.txt", .data = "notes"},
        {.name = "lib/x.dll", .data = "library", .method = 8},
    };
    return testing::WriteZip(entries);
  }

  // Serves a latest release for a repository of this test alone and gives its "owner/repo".
  // assetsJSON is the "assets" array; "{{ZIP}}" in it is the URL of the served archive.
  // route is the server's download route for the archive ("files": no validators).
  std::string Publish(const std::string& tag, const std::string& assetsJSON,
                      const std::optional<std::string>& zip, const std::string& variant = "",
                      const std::string& route = "files") {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string unique = std::string("e2e-") + info->name() + variant;
    for (char& c : unique) {
      if (c == '/') {
        c = '-';
      }
    }
    if (zip) {
      WriteAll(server_.FilesDir() + "\\" + unique + ".zip", *zip);
    }
    std::string assets = assetsJSON;
    const std::string url = "{{BASE}}/" + route + "/" + unique + ".zip";
    for (size_t at; (at = assets.find("{{ZIP}}")) != std::string::npos;) {
      assets.replace(at, 7, url);
    }
    std::string tagJSON;
    for (char c : tag) {
      tagJSON += c == '\\' || c == '"' ? std::string("\\") + c : std::string(1, c);
    }
    WriteAll(server_.FilesDir() + "\\repos\\e2e\\" + unique + ".json",
             R"({"tag_name":")" + tagJSON + R"(","assets":)" + assets + "}");
    return "e2e/" + unique;
  }

  static std::string OneAsset() {
    return R"([{"name":"quorvel-windows.zip","browser_download_url":"{{ZIP}}"}])";
  }

  // Runs the installed launcher once and waits for it; the stand-in writes to startedPath.
  Finished RunLauncher(const std::vector<std::string>& args, const std::string& startedName,
                       const std::map<std::string, std::string>& env = {}) {
    std::map<std::string, std::string> all = env;
    all["QUORVEL_STARTED"] = dir_ / startedName;
    return Start(dir_ / "quorvel_launcher.exe", args, all, scratch_ / (startedName + ".err"))
        .Wait();
  }

  std::vector<std::string> Args(const std::string& repo) const {
    return {"-base-url", server_.BaseURL(), "-repo=" + repo};
  }

  // Empties the install directory and puts back the old application and the launcher build.
  void ResetInstallDir(const char* build) {
    stdfs::remove_all(fs::PathFromUtf8(dir_.path));
    stdfs::create_directories(fs::PathFromUtf8(dir_.path));
    WriteAll(dir_ / "quorvel.exe", oldApp_);
    InstallLauncher(build);
  }

  // A start of the product launcher with the update turned off: only the repair runs before the
  // application starts.
  Finished RunWithUpdateOff(const std::string& repo, const std::string& startedName) {
    InstallLauncher(QUORVEL_LAUNCHER_EXE);
    std::vector<std::string> off = Args(repo);
    off.push_back("-repo=");
    return RunLauncher(off, startedName);
  }

  // The install directory without the launcher itself and the stand-in's start files.
  Files InstallDir() const {
    Files files = Tree(dir_.path);
    files.erase("quorvel_launcher.exe");
    std::erase_if(files, [](const auto& f) { return f.first.starts_with("started"); });
    return files;
  }

  Files Staged(const std::string& tag, const std::string& zip) const {
    const std::string base = "update/" + tag + "/";
    return {{"update/", ""},           {"update/.lock", ""},
            {"update/.installed", "record of " + tag},
            {base, ""},                {base + "quorvel-windows.zip", zip},
            {base + "quorvel.exe", newApp_}, {base + "readme.txt", "notes"},
            {base + "lib/", ""},       {base + "lib/x.dll", "library"}};
  }

  testing::ReleaseServer server_;
  std::string oldApp_;
  std::string newApp_;
  fs::TestTempDir dir_;
  fs::TestTempDir scratch_;
};

TEST_F(LauncherUpdate, InstallsTheReleaseStartsItAndUpdatesAgainNextTime) {
  const std::string zip = ReleaseZip();
  const std::string repo = Publish("v0.2.0", OneAsset(), zip);
  std::vector<std::string> args = Args(repo);
  args.insert(args.end(), {"--", "two words", "", "q\"uote\\"});
  for (int start = 1; start <= 2; ++start) {
    const std::string number = std::to_string(start);
    const std::string startedName = "started" + number + ".txt";
    const Finished done = RunLauncher(args, startedName);
    EXPECT_EQ(done.exitCode, 0u) << done.log;
    EXPECT_EQ(LogMessages(done.log),
              (std::vector<std::string>{"update available: v0.1.1 -> v0.2.0",
                                        "update installed: v0.2.0"}));
    const std::optional<Started> started = WaitStarted(dir_ / startedName);
    ASSERT_TRUE(started) << "start " << start << ": the application did not start";
    EXPECT_EQ(started->version, "new");
    EXPECT_EQ(started->args, args);
    Files want = Staged("v0.2.0", zip);
    want["quorvel.exe"] = newApp_;
    EXPECT_EQ(InstallDir(), want) << "start " << start;
  }
}

// One start per row, each in a fresh install directory: what the launcher logs, which
// application it starts, and what it leaves in the install directory.
TEST_F(LauncherUpdate, OutcomesOfOneStart) {
  const std::string zip = ReleaseZip();
  const std::string notFound = "auto update skipped: asset \"quorvel-windows.zip\" not found in "
                               "release v0.2.0";
  struct Row {
    std::string name{};
    std::string tag = "v0.2.0";
    std::string assets = OneAsset();
    std::optional<std::string> zip{};
    std::function<void(const fs::TestTempDir&)> prepare{};
    std::vector<std::string> extraArgs{};  // after the base URL and repo, so they win
    // Expected: log message prefixes (platform wording after them is not compared), the started
    // build ("" for none: the launcher ends with status 1), and the install directory after it.
    std::vector<std::string> log{};
    std::string started{};
    std::function<Files()> after{};
  };
  const Files untouched = {{"quorvel.exe", oldApp_}};
  auto staged = [&](const std::string& tag) {
    Files files = Staged(tag, zip);
    files["quorvel.exe"] = newApp_;
    return files;
  };
  auto with = [](Files files, const Files& more, const std::vector<std::string>& less = {}) {
    for (const auto& [k, v] : more) {
      files[k] = v;
    }
    for (const std::string& k : less) {
      files.erase(k);
    }
    return files;
  };
  const Files lockOnly = {{"update/", ""}, {"update/.lock", ""}};
  const std::string newZipOnlyInSub = testing::WriteZip(std::vector<testing::ZipEntry>{
      {.name = "bin/quorvel.exe", .data = newApp_, .method = 8}});
  const std::string exeIsADirectory = testing::WriteZip(std::vector<testing::ZipEntry>{
      testing::DirectoryEntry("quorvel.exe/"), {.name = "quorvel.exe/inner.txt", .data = "x"}});
  // Another launcher in the same install directory, for the rows that need one; joined after
  // the row's start.
  std::jthread other;

  std::vector<Row> rows = {
      {.name = "equal tag", .tag = "v0.1.1", .zip = zip, .started = "old",
       .after = [&] { return untouched; }},
      {.name = "older tag", .tag = "v0.1.0", .zip = zip,
       .log = {"update available: v0.1.1 -> v0.1.0", "update installed: v0.1.0"}, .started = "new",
       .after = [&] { return staged("v0.1.0"); }},
      {.name = "tag differing in case", .tag = "V0.1.1", .zip = zip,
       .log = {"update available: v0.1.1 -> V0.1.1", "update installed: V0.1.1"}, .started = "new",
       .after = [&] { return staged("V0.1.1"); }},
      {.name = "empty tag", .tag = "", .zip = zip, .started = "old",
       .after = [&] { return untouched; }},
      // No request: a request to this base URL would fail and be logged.
      {.name = "empty repo", .zip = zip, .extraArgs = {"-base-url=https://localhost:1", "-repo="},
       .started = "old", .after = [&] { return untouched; }},
      {.name = "empty asset", .zip = zip,
       .extraArgs = {"-base-url=https://localhost:1", "-asset", ""}, .started = "old",
       .after = [&] { return untouched; }},
      {.name = "no assets", .assets = "[]", .log = {notFound}, .started = "old",
       .after = [&] { return untouched; }},
      {.name = "asset name differs in case",
       .assets = R"([{"name":"Quorvel-windows.zip","browser_download_url":"{{ZIP}}"}])",
       .zip = zip, .log = {notFound}, .started = "old", .after = [&] { return untouched; }},
      {.name = "first asset of the name has no URL",
       .assets = R"([{"name":"quorvel-windows.zip","browser_download_url":""},)"
                 R"({"name":"quorvel-windows.zip","browser_download_url":"{{ZIP}}"}])",
       .zip = zip, .log = {notFound}, .started = "old", .after = [&] { return untouched; }},
      {.name = "release query error", .zip = zip, .extraArgs = {"-repo=e2e/no-such-repo"},
       .log = {"auto update skipped: request failed: 404 Not Found: "}, .started = "old",
       .after = [&] { return untouched; }},
      {.name = "download error",
       .assets = R"([{"name":"quorvel-windows.zip","browser_download_url":"{{BASE}}/files/none.zip"}])",
       .log = {"update available: v0.1.1 -> v0.2.0", "auto update skipped: download failed: 404"},
       .started = "old",
       .after = [&] { return with(untouched, with(lockOnly, {{"update/v0.2.0/", ""}})); }},
      {.name = "unpacking error", .zip = "this is not a zip archive",
       .log = {"update available: v0.1.1 -> v0.2.0", "auto update skipped: "}, .started = "old",
       .after = [&] {
         return with(untouched, with(lockOnly, {{"update/v0.2.0/", ""},
                                                {"update/v0.2.0/quorvel-windows.zip",
                                                 "this is not a zip archive"}}));
       }},
      {.name = "quorvel.exe only in a subdirectory", .zip = newZipOnlyInSub,
       .log = {"update available: v0.1.1 -> v0.2.0", "auto update skipped: "}, .started = "old",
       .after = [&] {
         return with(untouched, with(lockOnly, {{"update/v0.2.0/", ""},
                                                {"update/v0.2.0/quorvel-windows.zip",
                                                 newZipOnlyInSub},
                                                {"update/v0.2.0/bin/", ""},
                                                {"update/v0.2.0/bin/quorvel.exe", newApp_}}));
       }},
      // The staged quorvel.exe is a directory: it passes the status query, and copying it fails.
      {.name = "copy fails", .zip = exeIsADirectory,
       .log = {"update available: v0.1.1 -> v0.2.0", "auto update skipped: "}, .started = "old",
       .after = [&] {
         return with(untouched, with(lockOnly, {{"update/v0.2.0/", ""},
                                                {"update/v0.2.0/quorvel-windows.zip",
                                                 exeIsADirectory},
                                                {"update/v0.2.0/quorvel.exe/", ""},
                                                {"update/v0.2.0/quorvel.exe/inner.txt", "x"}}));
       }},
      // A file where the update directory belongs: neither the lock nor the staging directory
      // can be made, and nothing is downloaded.
      {.name = "staging directory cannot be made", .zip = zip,
       .prepare = [](const fs::TestTempDir& d) { WriteAll(d / "update", "a file"); },
       .log = {"auto update skipped: "}, .started = "old",
       .after = [&] { return with(untouched, {{"update", "a file"}}); }},
      {.name = "no quorvel.exe installed", .zip = zip,
       .prepare = [](const fs::TestTempDir& d) { stdfs::remove(fs::PathFromUtf8(d / "quorvel.exe")); },
       .log = {"update available: v0.1.1 -> v0.2.0", "auto update skipped: ", "missing exe: "},
       .started = "",
       .after = [&] { return with(staged("v0.2.0"), {}, {"quorvel.exe", "update/.installed"}); }},
      // A start with nothing to do takes no lock. Here another launcher moves quorvel.exe aside
      // after this start's repair has looked (its release answer is held back 3 s) and puts it
      // back only well after that answer: the start waits for the other's lock and looks again.
      {.name = "quorvel.exe missing between another launcher's renames", .tag = "v0.1.1",
       .zip = zip,
       .prepare = [&](const fs::TestTempDir& d) {
         other = std::jthread([installDir = d.path] {
           const stdfs::path exe = fs::PathFromUtf8(installDir + "\\quorvel.exe");
           const stdfs::path backup = fs::PathFromUtf8(installDir + "\\quorvel.exe.bak");
           std::this_thread::sleep_for(1500ms);
           stdfs::create_directories(fs::PathFromUtf8(installDir + "\\update"));
           auto held = fs::LockExclusive(installDir + "\\update\\.lock", 0ms);
           ASSERT_TRUE(held) << held.error().message;
           stdfs::rename(exe, backup);
           std::this_thread::sleep_for(3500ms);
           stdfs::rename(backup, exe);
         });
       },
       .extraArgs = {"-base-url=" + server_.BaseURL() + "/slow-head/3000"}, .started = "old",
       .after = [&] { return with(untouched, lockOnly); }},
      {.name = "staging directory of an earlier attempt", .zip = newZipOnlyInSub,
       .prepare = [&](const fs::TestTempDir& d) {
         WriteAll(d / "update\\v0.2.0\\quorvel.exe", newApp_);
         WriteAll(d / "update\\v0.2.0\\keep.txt", "earlier");
         WriteAll(d / "update\\v0.2.0\\quorvel-windows.zip", "an earlier archive");
       },
       .log = {"update available: v0.1.1 -> v0.2.0", "update installed: v0.2.0"},
       .started = "new",
       .after = [&] {
         return Files{{"quorvel.exe", newApp_},
                      {"update/", ""},
                      {"update/.installed", "record of v0.2.0"},
                      {"update/.lock", ""},
                      {"update/v0.2.0/", ""},
                      {"update/v0.2.0/quorvel-windows.zip", newZipOnlyInSub},
                      {"update/v0.2.0/quorvel.exe", newApp_},
                      {"update/v0.2.0/keep.txt", "earlier"},
                      {"update/v0.2.0/bin/", ""},
                      {"update/v0.2.0/bin/quorvel.exe", newApp_}};
       }},
      {.name = "read-only backup left from before", .zip = zip,
       .prepare = [](const fs::TestTempDir& d) {
         WriteAll(d / "quorvel.exe.bak", "older");
         const std::u16string name = Utf8ToUtf16(d / "quorvel.exe.bak");
         SetFileAttributesW(reinterpret_cast<const wchar_t*>(name.c_str()),
                            FILE_ATTRIBUTE_READONLY);
       },
       .log = {"update available: v0.1.1 -> v0.2.0", "update installed: v0.2.0"},
       .started = "new", .after = [&] { return staged("v0.2.0"); }},
  };
  // Tags that are not one directory name, as the message quotes them; "C:" would name an
  // alternate data stream of update and put the entries below C:\.
  const std::pair<std::string, std::string> unusableTags[] = {
      {"..", R"("..")"}, {".", R"(".")"}, {"v1/x", R"("v1/x")"}, {"v1\\x", R"("v1\\x")"},
      {"C:", R"("C:")"}};
  for (const auto& [tag, quoted] : unusableTags) {
    rows.push_back({.name = "tag " + tag, .tag = tag, .zip = zip,
                    .log = {"auto update skipped: release tag " + quoted +
                            " is not usable as a directory name"},
                    .started = "old", .after = [&] { return untouched; }});
  }

  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    fs::TestTempDir fresh;
    // Each row gets a fresh install directory of its own.
    stdfs::copy_file(fs::PathFromUtf8(dir_ / "quorvel_launcher.exe"),
                     fs::PathFromUtf8(fresh / "quorvel_launcher.exe"));
    WriteAll(fresh / "quorvel.exe", oldApp_);
    if (row.prepare) {
      row.prepare(fresh);
    }
    const std::string number = std::to_string(i);
    const std::string repo = Publish(row.tag, row.assets, row.zip, "-" + number);
    std::vector<std::string> args = Args(repo);
    args.insert(args.end(), row.extraArgs.begin(), row.extraArgs.end());

    const std::string startedPath = fresh / "started.txt";
    const Finished done =
        Start(fresh / "quorvel_launcher.exe", args, {{"QUORVEL_STARTED", startedPath}},
              scratch_ / ("row" + number + ".err"))
            .Wait();
    if (other.joinable()) {
      other.join();
    }
    const std::vector<std::string> messages = LogMessages(done.log);
    ASSERT_EQ(messages.size(), row.log.size()) << done.log;
    for (size_t m = 0; m < messages.size(); ++m) {
      EXPECT_TRUE(messages[m].starts_with(row.log[m])) << messages[m] << "\nwanted: " << row.log[m];
    }
    if (row.started.empty()) {
      EXPECT_EQ(done.exitCode, 1u);
      EXPECT_FALSE(WaitStarted(startedPath, 1s));
    } else {
      EXPECT_EQ(done.exitCode, 0u) << done.log;
      const std::optional<Started> started = WaitStarted(startedPath);
      ASSERT_TRUE(started) << "the application did not start";
      EXPECT_EQ(started->version, row.started);
      EXPECT_EQ(started->args, args);
    }
    Files left = Tree(fresh.path);
    left.erase("quorvel_launcher.exe");
    left.erase("started.txt");
    EXPECT_EQ(left, row.after());
  }
}

// The test build of the launcher stops dead at each point of the replacement, as a crash or power
// cut would; the product launcher started afterwards always starts a whole application, the old
// or the new one, and the next update completes.
TEST_F(LauncherUpdate, StoppedAnywhereInTheReplacementLeavesAWholeApplication) {
  const std::string zip = ReleaseZip();
  struct Point {
    const char* name;
    std::function<void(const Files&)> checkStopped;  // the install directory where it stopped
    const char* startedNext;                         // the build the next start starts
  };
  const std::vector<Point> points = {
      {"staged-partly",
       [&](const Files& f) {
         EXPECT_EQ(f.at("quorvel.exe"), oldApp_);
         ASSERT_TRUE(f.count("quorvel.exe.new"));
         EXPECT_LT(f.at("quorvel.exe.new").size(), newApp_.size());
         EXPECT_FALSE(f.count("quorvel.exe.bak"));
       },
       "old"},
      {"staged",
       [&](const Files& f) {
         EXPECT_EQ(f.at("quorvel.exe"), oldApp_);
         EXPECT_EQ(f.at("quorvel.exe.new"), newApp_);
         EXPECT_FALSE(f.count("quorvel.exe.bak"));
       },
       "old"},
      {"backup",
       [&](const Files& f) {
         EXPECT_FALSE(f.count("quorvel.exe"));
         EXPECT_EQ(f.at("quorvel.exe.bak"), oldApp_);
         EXPECT_EQ(f.at("quorvel.exe.new"), newApp_);
       },
       "old"},
      {"installed",
       [&](const Files& f) {
         EXPECT_EQ(f.at("quorvel.exe"), newApp_);
         EXPECT_EQ(f.at("quorvel.exe.bak"), oldApp_);
         EXPECT_FALSE(f.count("quorvel.exe.new"));
       },
       "new"},
  };
  for (const Point& point : points) {
    SCOPED_TRACE(point.name);
    const std::string repo = Publish("v0.2.0", OneAsset(), zip, std::string("-") + point.name);
    ResetInstallDir(QUORVEL_LAUNCHER_FAULTS_EXE);
    const Finished stopped =
        RunLauncher(Args(repo), "started-stopped.txt", {{"QUORVEL_FAULT_AT", point.name}});
    EXPECT_EQ(stopped.exitCode, 86u) << stopped.log;
    EXPECT_FALSE(WaitStarted(dir_ / "started-stopped.txt", 500ms));
    point.checkStopped(InstallDir());

    // The stopped launcher's lock died with it, so nothing waits here.
    const auto before = std::chrono::steady_clock::now();
    const Finished next = RunWithUpdateOff(repo, "started-next.txt");
    EXPECT_LT(next.end - before, 20s);
    EXPECT_EQ(next.exitCode, 0u) << next.log;
    EXPECT_EQ(LogMessages(next.log), std::vector<std::string>{});
    const std::optional<Started> started = WaitStarted(dir_ / "started-next.txt");
    ASSERT_TRUE(started) << "no application started after the stop";
    EXPECT_EQ(started->version, point.startedNext);
    const Files repaired = InstallDir();
    EXPECT_EQ(repaired.at("quorvel.exe"), started->version == "new" ? newApp_ : oldApp_);
    EXPECT_FALSE(repaired.count("quorvel.exe.new"));

    const Finished again = RunLauncher(Args(repo), "started-again.txt");
    EXPECT_EQ(again.exitCode, 0u) << again.log;
    const std::optional<Started> updated = WaitStarted(dir_ / "started-again.txt");
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->version, "new");
    Files want = Staged("v0.2.0", zip);
    want["quorvel.exe"] = newApp_;
    EXPECT_EQ(InstallDir(), want);
  }
}

// Two launchers started at once in one install directory (a double click): the second waits for
// the first one's lock, then does its own update; both start the new application and nothing is
// left half done. The server holds each download's answer back, so without the lock the two
// would overlap and end together.
TEST_F(LauncherUpdate, TwoLaunchersAtOnceTakeTurns) {
  const std::string zip = ReleaseZip();
  const std::string repo = Publish(
      "v0.2.0",
      R"([{"name":"quorvel-windows.zip","browser_download_url":"{{SLOW}}"}])", zip);
  // Publish names the archive after the test; the slow route serves the same file.
  const std::string unique = repo.substr(repo.find('/') + 1);
  const std::string json = server_.FilesDir() + "\\repos\\e2e\\" + unique + ".json";
  std::string text = ReadAll(json);
  text.replace(text.find("{{SLOW}}"), 8, "{{BASE}}/slow-head/2500/files/" + unique + ".zip");
  WriteAll(json, text);

  const std::string launcher = dir_ / "quorvel_launcher.exe";
  Running first = Start(launcher, Args(repo), {{"QUORVEL_STARTED", dir_ / "started-a.txt"}},
                        scratch_ / "a.err");
  Running second = Start(launcher, Args(repo), {{"QUORVEL_STARTED", dir_ / "started-b.txt"}},
                         scratch_ / "b.err");
  // Whichever ends first is waited for first, so that each end time is its own.
  HANDLE both[] = {first.info.hProcess, second.info.hProcess};
  const DWORD firstDone = WaitForMultipleObjects(2, both, FALSE, 120'000);
  ASSERT_TRUE(firstDone == WAIT_OBJECT_0 || firstDone == WAIT_OBJECT_0 + 1);
  Finished a = (firstDone == WAIT_OBJECT_0 ? first : second).Wait();
  Finished b = (firstDone == WAIT_OBJECT_0 ? second : first).Wait();
  for (const Finished* done : {&a, &b}) {
    EXPECT_EQ(done->exitCode, 0u) << done->log;
    EXPECT_EQ(LogMessages(done->log),
              (std::vector<std::string>{"update available: v0.1.1 -> v0.2.0",
                                        "update installed: v0.2.0"}));
  }
  EXPECT_GE(b.end - a.end, 1500ms) << "the two updates overlapped";
  for (const char* name : {"started-a.txt", "started-b.txt"}) {
    const std::optional<Started> started = WaitStarted(dir_ / name);
    ASSERT_TRUE(started) << name;
    EXPECT_EQ(started->version, "new") << name;
  }
  Files want = Staged("v0.2.0", zip);
  want["quorvel.exe"] = newApp_;
  EXPECT_EQ(InstallDir(), want);
}

// The rename that puts the new executable in place is refused (in the test build): the backup is
// moved back. When that move is refused too, nothing is at quorvel.exe and the launcher stops with
// "missing exe"; the next start moves the backup back before anything else.
TEST_F(LauncherUpdate, RefusedInstallIsRolledBack) {
  const std::string zip = ReleaseZip();
  Files staged = Staged("v0.2.0", zip);
  staged.erase("update/.installed");  // no install completed
  struct Case {
    const char* refused;
    std::vector<std::string> log;
    const char* started;  // "" for none
    Files after;
  };
  const std::vector<Case> cases = {
      {"install",
       {"update available: v0.1.1 -> v0.2.0",
        "auto update skipped: rename: refused at a fault point"},
       "old",
       [&] {
         Files f = staged;
         f["quorvel.exe"] = oldApp_;
         return f;
       }()},
      {"install,move-back",
       {"update available: v0.1.1 -> v0.2.0",
        "auto update skipped: rename: refused at a fault point", "missing exe: "},
       "",
       [&] {
         Files f = staged;
         f["quorvel.exe.bak"] = oldApp_;
         return f;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    const std::string repo = Publish("v0.2.0", OneAsset(), zip, std::string("-") + c.refused);
    ResetInstallDir(QUORVEL_LAUNCHER_FAULTS_EXE);

    const Finished done =
        RunLauncher(Args(repo), "started-refused.txt", {{"QUORVEL_FAULT_FAIL", c.refused}});
    const std::vector<std::string> messages = LogMessages(done.log);
    ASSERT_EQ(messages.size(), c.log.size()) << done.log;
    for (size_t m = 0; m < messages.size(); ++m) {
      EXPECT_TRUE(messages[m].starts_with(c.log[m])) << messages[m] << "\nwanted: " << c.log[m];
    }
    if (*c.started == '\0') {
      EXPECT_EQ(done.exitCode, 1u);
      EXPECT_FALSE(WaitStarted(dir_ / "started-refused.txt", 500ms));
    } else {
      EXPECT_EQ(done.exitCode, 0u) << done.log;
      const std::optional<Started> started = WaitStarted(dir_ / "started-refused.txt");
      ASSERT_TRUE(started);
      EXPECT_EQ(started->version, c.started);
    }
    EXPECT_EQ(InstallDir(), c.after);

    // The next start, update off, finds a whole old application in place.
    const Finished next = RunWithUpdateOff(repo, "started-next.txt");
    EXPECT_EQ(next.exitCode, 0u) << next.log;
    const std::optional<Started> started = WaitStarted(dir_ / "started-next.txt");
    ASSERT_TRUE(started);
    EXPECT_EQ(started->version, "old");
    Files want = staged;
    want["quorvel.exe"] = oldApp_;
    EXPECT_EQ(InstallDir(), want);
  }
}

// The previous application is still running while the new one goes in: it can be renamed but not
// deleted, so it is moved aside under a leftover name of its own; the update counts as done and
// the new application starts. The next start deletes the leftover once nothing runs it.
TEST_F(LauncherUpdate, RunningApplicationStaysBehindAsTheBackup) {
  const std::string zip = ReleaseZip();
  const std::string repo = Publish("v0.2.0", OneAsset(), zip);
  const std::string running = ReadAll(testing::HostPath(QUORVEL_RECORDER_EXE));
  WriteAll(dir_ / "quorvel.exe", running);
  const std::string record = scratch_ / "record.txt";
  const std::string release = scratch_ / "release";
  Running app = Start(dir_ / "quorvel.exe", {},
                      {{"QUORVEL_RECORD", record}, {"QUORVEL_RECORD_HOLD", release}},
                      scratch_ / "app.err");
  // The recorder writes its record, then waits for the release file: from here on it runs.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!stdfs::exists(fs::PathFromUtf8(record)) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(stdfs::exists(fs::PathFromUtf8(record)));

  const Finished done = RunLauncher(Args(repo), "started.txt");
  WriteAll(release, "");
  app.Wait();
  EXPECT_EQ(done.exitCode, 0u) << done.log;
  EXPECT_EQ(LogMessages(done.log), (std::vector<std::string>{"update available: v0.1.1 -> v0.2.0",
                                                             "update installed: v0.2.0"}));
  const std::optional<Started> started = WaitStarted(dir_ / "started.txt");
  ASSERT_TRUE(started);
  EXPECT_EQ(started->version, "new");
  Files want = Staged("v0.2.0", zip);
  want["quorvel.exe"] = newApp_;
  Files files = InstallDir();
  const auto leftover = std::ranges::find_if(
      files, [](const auto& f) { return f.first.starts_with("quorvel.exe.bak.leftover-"); });
  ASSERT_NE(leftover, files.end()) << "the running backup was not moved aside";
  EXPECT_TRUE(leftover->second == running);
  files.erase(leftover);
  EXPECT_EQ(files, want);

  const Finished next = RunLauncher(Args(repo), "started-next.txt");
  EXPECT_EQ(next.exitCode, 0u) << next.log;
  ASSERT_TRUE(WaitStarted(dir_ / "started-next.txt"));
  EXPECT_EQ(InstallDir(), want);
}

// The fault points exist only in the test build: nothing in the product launcher reads them.
TEST(LauncherBuilds, OnlyTheTestBuildHasFaultPoints) {
  const std::string product = ReadAll(testing::HostPath(QUORVEL_LAUNCHER_EXE));
  const std::string faults = ReadAll(testing::HostPath(QUORVEL_LAUNCHER_FAULTS_EXE));
  ASSERT_FALSE(product.empty());
  for (const char* variable : {"QUORVEL_FAULT_AT", "QUORVEL_FAULT_FAIL"}) {
    EXPECT_EQ(product.find(variable), std::string::npos) << variable;
    EXPECT_NE(faults.find(variable), std::string::npos) << variable;
  }
}

// A launcher built with two release keys, against releases signed at build time (the stand-in
// "new" application as quorvel.exe) and altered ones. Each row is one start in a fresh install
// directory; a refused release leaves the old quorvel.exe whole, unpacks nothing, removes the
// downloaded archive, logs one "auto update skipped: ..." line and starts the old application.
TEST_F(LauncherUpdate, LauncherWithReleaseKeysInstallsOnlySignedReleases) {
  auto signing = [](const char* name) {
    return ReadAll(testing::HostPath(std::string(QUORVEL_SIGNED_RELEASE_DIR) + "/" + name));
  };
  const std::string signedZip = signing("release.zip");
  const std::string bySigner1 = signing("release.zip.key1.sig");
  const std::string bySigner2 = signing("release.zip.key2.sig.b64");
  const std::string byStranger = signing("release.zip.other.sig");
  ASSERT_FALSE(signedZip.empty() || bySigner1.empty() || bySigner2.empty() || byStranger.empty());
  const std::string unsignedZip = ReleaseZip();
  ASSERT_NE(unsignedZip, signedZip);
  const std::string hex = testing::Sha256Hex(signedZip);
  std::string upperHex = hex;
  for (char& c : upperHex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string zeros(64, '0');

  struct Row {
    std::string name;
    std::string zip;
    std::optional<std::string> sig;  // the ".sig" asset's content; nullopt: no such asset
    std::string digest;              // the archive's "digest" member; empty: none
    std::string refusal;             // empty: installs; else the start of the skipped line
    bool beforeDownload = false;
  };
  const std::string sigName = R"("quorvel-windows.zip.sig")";
  const std::string noMatch = "auto update skipped: signature " + sigName +
                              " does not verify asset \"quorvel-windows.zip\" with any release key";
  const std::vector<Row> rows = {
      {"signed by the first key (DER)", signedZip, bySigner1, "", ""},
      {"signed by the second key (base64 line)", signedZip, bySigner2, "", ""},
      {"base64 line with a line break", signedZip, bySigner2 + "\r\n", "", ""},
      {"signed, and the digest in capitals", signedZip, bySigner1, "sha256:" + upperHex, ""},
      {"signed, and the digest of another algorithm", signedZip, bySigner1, "md5:" + zeros, ""},
      {"signed and the right digest", signedZip, bySigner2, "sha256:" + hex, ""},
      {"tampered archive", unsignedZip, bySigner1, "", noMatch},
      {"tampered archive with its own digest", unsignedZip, bySigner1,
       "sha256:" + testing::Sha256Hex(unsignedZip), noMatch},
      {"signed by a key the launcher does not hold", signedZip, byStranger, "", noMatch},
      {"no signature asset", signedZip, std::nullopt, "",
       "auto update skipped: release v0.2.0 is not signed: asset " + sigName + " not found", true},
      {"oversized signature", signedZip, std::string(5000, 'M'), "",
       "auto update skipped: signature " + sigName + ": download failed: larger than 4096 bytes"},
      {"garbage signature", signedZip, "\x30\x02garbage", "",
       "auto update skipped: signature " + sigName + ": signature: "},
      {"signed, digest of other bytes", signedZip, bySigner1, "sha256:" + zeros,
       "auto update skipped: digest mismatch for asset \"quorvel-windows.zip\": the release says "
       "sha256:" + zeros + ", the download has sha256:" + hex},
      {"signed, malformed digest", signedZip, bySigner1, "sha256:" + hex.substr(2),
       "auto update skipped: malformed digest of asset \"quorvel-windows.zip\"", true},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    const std::string number = std::to_string(i);
    fs::TestTempDir fresh;
    stdfs::copy_file(fs::PathFromUtf8(testing::HostPath(QUORVEL_LAUNCHER_TEST_KEYS_EXE)),
                     fs::PathFromUtf8(fresh / "quorvel_launcher.exe"));
    WriteAll(fresh / "quorvel.exe", oldApp_);

    std::string assets = R"([{"name":"quorvel-windows.zip",)";
    if (!row.digest.empty()) assets += R"("digest":")" + row.digest + R"(",)";
    assets += R"("browser_download_url":"{{ZIP}}"})";
    if (row.sig) {
      const std::string sigFile = "e2e-signed-" + number + ".sig";
      WriteAll(server_.FilesDir() + "\\" + sigFile, *row.sig);
      assets += R"(,{"name":"quorvel-windows.zip.sig","browser_download_url":"{{BASE}}/files/)" +
                sigFile + R"("})";
    }
    assets += "]";
    const std::string repo = Publish("v0.2.0", assets, row.zip, "-" + number);

    const std::string startedPath = fresh / "started.txt";
    const Finished done =
        Start(fresh / "quorvel_launcher.exe", Args(repo), {{"QUORVEL_STARTED", startedPath}},
              scratch_ / ("signed" + number + ".err"))
            .Wait();
    EXPECT_EQ(done.exitCode, 0u) << done.log;
    const std::optional<Started> started = WaitStarted(startedPath);
    ASSERT_TRUE(started) << "the application did not start";
    Files left = Tree(fresh.path);
    left.erase("quorvel_launcher.exe");
    left.erase("started.txt");
    const std::vector<std::string> messages = LogMessages(done.log);
    if (row.refusal.empty()) {
      EXPECT_EQ(messages, (std::vector<std::string>{"update available: v0.1.1 -> v0.2.0",
                                                    "update installed: v0.2.0"}));
      EXPECT_EQ(started->version, "new");
      EXPECT_EQ(left.at("quorvel.exe"), newApp_);
      EXPECT_EQ(left.at("update/v0.2.0/quorvel-windows.zip"), row.zip);
      continue;
    }
    std::vector<std::string> wanted = {row.refusal};
    Files untouched = {{"quorvel.exe", oldApp_}};
    if (!row.beforeDownload) {
      wanted.insert(wanted.begin(), "update available: v0.1.1 -> v0.2.0");
      untouched.insert({{"update/", ""}, {"update/.lock", ""}, {"update/v0.2.0/", ""}});
    }
    ASSERT_EQ(messages.size(), wanted.size()) << done.log;
    for (size_t m = 0; m < messages.size(); ++m) {
      EXPECT_TRUE(messages[m].starts_with(wanted[m])) << messages[m] << "\nwanted: " << wanted[m];
    }
    EXPECT_EQ(started->version, "old");
    EXPECT_EQ(left, untouched);
  }
}

// The second start sends the validator of the installed release and gets a 304 without a body:
// the release is installed already, so it logs nothing and starts it as it is.
TEST_F(LauncherUpdate, RepeatedStartMovesNoArchiveBytes) {
  const std::string zip = ReleaseZip();
  const std::string repo = Publish("v0.2.0", OneAsset(), zip, "", "attachment");
  const std::string name = repo.substr(std::string("e2e/").size()) + ".zip";
  // Published a while ago: a file modified within the second it is sent is not taken as held.
  stdfs::last_write_time(fs::PathFromUtf8(server_.FilesDir() + "\\" + name),
                         stdfs::file_time_type::clock::now() - 60s);
  for (int start = 1; start <= 2; ++start) {
    const std::string startedName = "started" + std::to_string(start) + ".txt";
    const Finished done = RunLauncher(Args(repo), startedName);
    EXPECT_EQ(done.exitCode, 0u) << done.log;
    const std::vector<std::string> installing = {"update available: v0.1.1 -> v0.2.0",
                                                 "update installed: v0.2.0"};
    EXPECT_EQ(LogMessages(done.log), start == 1 ? installing : std::vector<std::string>());
    const std::optional<Started> started = WaitStarted(dir_ / startedName);
    ASSERT_TRUE(started) << "start " << start << ": the application did not start";
    EXPECT_EQ(started->version, "new");
    Files files = InstallDir();
    EXPECT_EQ(files.erase("update/.download"), 1u) << "start " << start << ": no record";
    Files want = Staged("v0.2.0", zip);
    want["quorvel.exe"] = newApp_;
    EXPECT_EQ(files, want) << "start " << start;
  }

  const std::vector<std::string> lines = testing::DownloadLog(server_, name);
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "attachment 200 " + std::to_string(zip.size()));
  EXPECT_TRUE(lines[1].starts_with("attachment 304 0 If-None-Match=\"")) << lines[1];
}

// "-N", built without "-" + ...: GCC 12 warns about that (-Wrestrict).
std::string Numbered(std::size_t n) {
  std::string text = "-";
  text += std::to_string(n);
  return text;
}

// One start of a launcher build in a fresh install directory holding the old application: what
// it logged (the messages), which application it started, and what it left there.
struct OneStart {
  std::vector<std::string> messages;
  std::string started;  // "old", "new", or "" when nothing started
  Files left;           // without the launcher and the start file
};

OneStart StartOnce(const char* build, const fs::TestTempDir& dir, const std::string& oldApp,
                   const std::vector<std::string>& args, const std::string& errPath) {
  if (!stdfs::exists(fs::PathFromUtf8(dir / "quorvel.exe"))) {
    WriteAll(dir / "quorvel.exe", oldApp);
  }
  stdfs::copy_file(fs::PathFromUtf8(testing::HostPath(build)),
                   fs::PathFromUtf8(dir / "quorvel_launcher.exe"),
                   stdfs::copy_options::overwrite_existing);
  stdfs::remove(fs::PathFromUtf8(dir / "started.txt"));
  const Finished done = Start(dir / "quorvel_launcher.exe", args,
                              {{"QUORVEL_STARTED", dir / "started.txt"}}, errPath)
                            .Wait();
  EXPECT_EQ(done.exitCode, 0u) << done.log;
  OneStart one;
  one.messages = LogMessages(done.log);
  if (const std::optional<Started> started = WaitStarted(dir / "started.txt")) {
    one.started = started->version;
  }
  one.left = Tree(dir.path);
  one.left.erase("quorvel_launcher.exe");
  one.left.erase("started.txt");
  return one;
}

// The product launcher ("any") installs every tag that differs from its label; the semver build
// only a higher version, and it says why it refuses the others.
TEST_F(LauncherUpdate, SemverBuildInstallsOnlyAHigherVersion) {
  const std::string zip = ReleaseZip();
  struct Row {
    std::string tag;
    std::string refusal;  // the semver build's line; "" installs, "-" does nothing silently
  };
  const std::vector<Row> rows = {
      {"v0.2.0", ""},
      {"v0.1.0", "auto update skipped: release v0.1.0 is older than the installed v0.1.1"},
      {"v0.1.1-rc.1", "auto update skipped: release v0.1.1-rc.1 is older than the installed v0.1.1"},
      {"nightly", "auto update skipped: release tag \"nightly\" is not a semantic version"},
      {"0.1.1+rebuilt", "-"},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    const std::string repo = Publish(row.tag, OneAsset(), zip, Numbered(i));
    for (const char* build : {QUORVEL_LAUNCHER_EXE, QUORVEL_LAUNCHER_SEMVER_EXE}) {
      const bool semver = std::string_view(build) == QUORVEL_LAUNCHER_SEMVER_EXE;
      SCOPED_TRACE(std::string(semver ? "semver " : "any ") + row.tag);
      fs::TestTempDir fresh;
      const OneStart one = StartOnce(build, fresh, oldApp_, Args(repo),
                                     scratch_ / ("order" + std::to_string(i) + ".err"));
      if (!semver || row.refusal.empty()) {
        EXPECT_EQ(one.messages, (std::vector<std::string>{"update available: v0.1.1 -> " + row.tag,
                                                          "update installed: " + row.tag}));
        EXPECT_EQ(one.started, "new");
        continue;
      }
      EXPECT_EQ(one.messages, row.refusal == "-" ? std::vector<std::string>{}
                                                 : std::vector<std::string>{row.refusal});
      EXPECT_EQ(one.started, "old");
      EXPECT_EQ(one.left, (Files{{"quorvel.exe", oldApp_}}));
    }
  }
}

// The server's latest release is its newest by creation (a hotfix v0.2.1 of an older line); the
// pre-release build lists the first page and takes its highest version, a pre-release here.
TEST_F(LauncherUpdate, PrereleaseBuildTakesTheHighestVersionOfThePage) {
  const std::string zip = ReleaseZip();
  const std::string repo = Publish("v0.2.1", OneAsset(), zip);
  const std::string name = repo.substr(std::string("e2e/").size());
  std::string page = "[";
  for (const char* tag : {"v0.2.1", "v0.3.0-beta.2", "v0.3.0-rc.1", "nightly", "v0.2.5"}) {
    if (page.size() > 1) page += ',';
    page += R"({"tag_name":")";
    page += tag;
    page += R"(","assets":[{"name":"quorvel-windows.zip","browser_download_url":"{{BASE}}/files/)";
    page += name;
    page += R"(.zip"}]})";
  }
  page += ']';
  WriteAll(server_.FilesDir() + "\\repos\\e2e\\" + name + ".list.json", page);
  struct Row {
    const char* build;
    std::string tag;
  };
  const Row rows[] = {{QUORVEL_LAUNCHER_SEMVER_EXE, "v0.2.1"},
                      {QUORVEL_LAUNCHER_PRERELEASE_EXE, "v0.3.0-rc.1"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.build);
    fs::TestTempDir fresh;
    const OneStart one = StartOnce(row.build, fresh, oldApp_, Args(repo), scratch_ / "channel.err");
    EXPECT_EQ(one.messages, (std::vector<std::string>{"update available: v0.1.1 -> " + row.tag,
                                                      "update installed: " + row.tag}));
    EXPECT_EQ(one.started, "new");
    EXPECT_EQ(one.left.at("update/" + row.tag + "/quorvel.exe"), newApp_);
  }
}

// The bound build (release keys, semver, statement required) against releases of the archive
// signed at build time: the statement must name the release's tag, asset and digest, and a release
// below the highest one installed is refused. The build that does not require the statement takes
// either signature form.
TEST_F(LauncherUpdate, StatementBindsTheSignedArchiveToItsTag) {
  auto signing = [](const std::string& name) {
    return ReadAll(testing::HostPath(std::string(QUORVEL_SIGNED_RELEASE_DIR) + "/" + name));
  };
  const std::string signedZip = signing("release.zip");
  const std::string archiveSig = signing("release.zip.key1.sig");
  auto statement = [&](const std::string& which) {
    return signing("release.zip.statement." + which);
  };
  ASSERT_FALSE(signedZip.empty() || statement("v0.2.0.sig").empty());
  const std::string unsignedZip = ReleaseZip();
  // assets: the archive and (name, content) signature files beside it.
  int published = 0;
  auto publish = [&](const std::string& tag, const std::string& zip,
                     const std::vector<std::pair<std::string, std::string>>& sigs) {
    const std::string number = Numbered(static_cast<std::size_t>(published++));
    std::string assets = R"([{"name":"quorvel-windows.zip","browser_download_url":"{{ZIP}}"})";
    for (std::size_t i = 0; i < sigs.size(); ++i) {
      const std::string file = "e2e-statement" + number + Numbered(i) + ".sig";
      WriteAll(server_.FilesDir() + "\\" + file, sigs[i].second);
      assets += R"(,{"name":")" + sigs[i].first + R"(","browser_download_url":"{{BASE}}/files/)" +
                file + R"("})";
    }
    return Publish(tag, assets + "]", zip, number);
  };
  const std::string stmt = "quorvel-windows.zip.statement.sig";
  const std::string sig = "quorvel-windows.zip.sig";
  const std::string noMatch = "auto update skipped: signature \"" + stmt +
                              "\" does not verify the statement of release ";
  struct Row {
    std::string name;
    const char* build;
    std::string tag;
    std::string zip;
    std::vector<std::pair<std::string, std::string>> sigs;
    std::string refusal;  // "" installs
    bool beforeDownload = false;
  };
  const std::vector<Row> rows = {
      {"its own statement", QUORVEL_LAUNCHER_BOUND_EXE, "v0.2.0", signedZip,
       {{stmt, statement("v0.2.0.sig")}}, ""},
      {"its own statement in base64", QUORVEL_LAUNCHER_BOUND_EXE, "v0.2.0", signedZip,
       {{stmt, statement("v0.2.0.b64")}}, ""},
      {"an old signed archive under a new tag", QUORVEL_LAUNCHER_BOUND_EXE, "v0.4.0", signedZip,
       {{stmt, statement("v0.2.0.sig")}, {sig, archiveSig}}, noMatch + "v0.4.0"},
      {"statement for another asset", QUORVEL_LAUNCHER_BOUND_EXE, "v0.2.0", signedZip,
       {{stmt, statement("other-asset.sig")}}, noMatch + "v0.2.0"},
      {"statement for another digest", QUORVEL_LAUNCHER_BOUND_EXE, "v0.2.0", signedZip,
       {{stmt, statement("other-digest.sig")}}, noMatch + "v0.2.0"},
      {"another archive under the statement", QUORVEL_LAUNCHER_BOUND_EXE, "v0.2.0", unsignedZip,
       {{stmt, statement("v0.2.0.sig")}}, noMatch + "v0.2.0"},
      {"archive-only signature, statement required", QUORVEL_LAUNCHER_BOUND_EXE, "v0.2.0",
       signedZip, {{sig, archiveSig}},
       "auto update skipped: release v0.2.0 has no signed statement: asset \"" + stmt +
           "\" not found", true},
      {"move-over: archive-only signature", QUORVEL_LAUNCHER_TEST_KEYS_EXE, "v0.2.0", signedZip,
       {{sig, archiveSig}}, ""},
      {"move-over: statement only", QUORVEL_LAUNCHER_TEST_KEYS_EXE, "v0.2.0", signedZip,
       {{stmt, statement("v0.2.0.sig")}}, ""},
      {"move-over: both", QUORVEL_LAUNCHER_TEST_KEYS_EXE, "v0.2.0", signedZip,
       {{sig, archiveSig}, {stmt, statement("v0.2.0.sig")}}, ""},
      {"move-over: a statement of another tag", QUORVEL_LAUNCHER_TEST_KEYS_EXE, "v0.2.0", signedZip,
       {{sig, archiveSig}, {stmt, statement("v0.3.0.sig")}}, noMatch + "v0.2.0"},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    const std::string repo = publish(row.tag, row.zip, row.sigs);
    fs::TestTempDir fresh;
    const OneStart one = StartOnce(row.build, fresh, oldApp_, Args(repo),
                                   scratch_ / ("bound" + std::to_string(i) + ".err"));
    const std::string available = "update available: v0.1.1 -> " + row.tag;
    if (row.refusal.empty()) {
      EXPECT_EQ(one.messages, (std::vector<std::string>{available, "update installed: " + row.tag}));
      EXPECT_EQ(one.started, "new");
      EXPECT_EQ(one.left.at("update/" + row.tag + "/quorvel-windows.zip"), row.zip);
      continue;
    }
    std::vector<std::string> wanted = {row.refusal};
    Files untouched = {{"quorvel.exe", oldApp_}};
    if (!row.beforeDownload) {
      wanted.insert(wanted.begin(), available);
      untouched.insert({{"update/", ""}, {"update/.lock", ""}, {"update/" + row.tag + "/", ""}});
    }
    ASSERT_EQ(one.messages.size(), wanted.size()) << ::testing::PrintToString(one.messages);
    for (std::size_t m = 0; m < wanted.size(); ++m) {
      EXPECT_TRUE(one.messages[m].starts_with(wanted[m])) << one.messages[m];
    }
    EXPECT_EQ(one.started, "old");
    EXPECT_EQ(one.left, untouched);
  }

  // An older signed release served as latest after a newer one was installed: refused by the
  // order against the installed release, and by the highest version once the record of the
  // installed release is gone.
  fs::TestTempDir dir;
  const std::string newer = publish("v0.3.0", signedZip, {{stmt, statement("v0.3.0.sig")}});
  const OneStart first = StartOnce(QUORVEL_LAUNCHER_BOUND_EXE, dir, oldApp_, Args(newer),
                                   scratch_ / "newer.err");
  EXPECT_EQ(first.started, "new");
  EXPECT_EQ(first.left.at("update/.highest"), "quorvel highest version 1\nv0.3.0\n");
  const std::string older = publish("v0.2.0", signedZip, {{stmt, statement("v0.2.0.sig")}});
  const OneStart second = StartOnce(QUORVEL_LAUNCHER_BOUND_EXE, dir, oldApp_, Args(older),
                                    scratch_ / "older.err");
  EXPECT_EQ(second.messages, std::vector<std::string>{"auto update skipped: release v0.2.0 is "
                                                      "older than the installed v0.3.0"});
  EXPECT_EQ(second.started, "new");
  stdfs::remove(fs::PathFromUtf8(dir / "update\\.installed"));
  const OneStart third = StartOnce(QUORVEL_LAUNCHER_BOUND_EXE, dir, oldApp_, Args(older),
                                   scratch_ / "older2.err");
  EXPECT_EQ(third.messages,
            std::vector<std::string>{"auto update skipped: release v0.2.0 is older than v0.3.0, "
                                     "the highest version installed here"});
  EXPECT_EQ(third.started, "new");
  EXPECT_FALSE(third.left.contains("update/v0.2.0/"));
}

// After the release v0.2.0 is installed, the server offers v0.1.5: the product launcher installs
// it (any other tag is an update), the semver build refuses it by the installed release.
TEST_F(LauncherUpdate, DowngradeAfterAnInstall) {
  const std::string zip = ReleaseZip();
  const std::string newer = Publish("v0.2.0", OneAsset(), zip, "-newer");
  const std::string older = Publish("v0.1.5", OneAsset(), zip, "-older");
  for (const char* build : {QUORVEL_LAUNCHER_EXE, QUORVEL_LAUNCHER_SEMVER_EXE}) {
    const bool semver = std::string_view(build) == QUORVEL_LAUNCHER_SEMVER_EXE;
    SCOPED_TRACE(semver ? "semver" : "any");
    fs::TestTempDir dir;
    const OneStart first = StartOnce(build, dir, oldApp_, Args(newer), scratch_ / "first.err");
    EXPECT_EQ(first.started, "new");
    const OneStart second = StartOnce(build, dir, oldApp_, Args(older), scratch_ / "second.err");
    if (semver) {
      EXPECT_EQ(second.messages, std::vector<std::string>{"auto update skipped: release v0.1.5 "
                                                          "is older than the installed v0.2.0"});
      EXPECT_FALSE(second.left.contains("update/v0.1.5/"));
    } else {
      EXPECT_EQ(second.messages, (std::vector<std::string>{"update available: v0.1.1 -> v0.1.5",
                                                           "update installed: v0.1.5"}));
      EXPECT_TRUE(second.left.contains("update/v0.1.5/quorvel.exe"));
    }
  }
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// The names in dir that are leftovers of its backup (quorvel.exe.bak.leftover-HEX).
std::vector<std::string> LeftoversIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(fs::PathFromUtf8(dir))) {
    const std::string name = fs::Utf8FromPath(entry.path().filename());
    if (name.starts_with("quorvel.exe.bak.leftover-")) names.push_back(name);
  }
  return names;
}

// Five updates in a row, each while the application of every earlier start still runs: none may
// fail on the backup's name, and once the applications have ended one more start removes every
// leftover.
TEST_F(LauncherUpdate, FiveUpdatesWithThePreviousApplicationsRunning) {
  const std::string recorder = ReadAll(testing::HostPath(QUORVEL_RECORDER_EXE));
  const std::string zip = testing::WriteZip(std::vector<testing::ZipEntry>{{.name = "quorvel.exe", .data = recorder, .method = 8}});
  WriteAll(dir_ / "quorvel.exe", recorder);
  std::vector<std::string> holds;
  const auto waitRecorded = [](const std::string& record) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!stdfs::exists(fs::PathFromUtf8(record)) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    return stdfs::exists(fs::PathFromUtf8(record));
  };
  holds.push_back(scratch_ / "hold-0");
  Running first = Start(dir_ / "quorvel.exe", {},
                        {{"QUORVEL_RECORD", scratch_ / "record-0"}, {"QUORVEL_RECORD_HOLD", holds[0]}},
                        scratch_ / "app-0.err");
  ASSERT_TRUE(waitRecorded(scratch_ / "record-0"));

  for (int update = 1; update <= 5; ++update) {
    const std::string n = std::to_string(update);
    const std::string tag = "v0.2." + n;
    const std::string repo = Publish(tag, OneAsset(), zip);
    holds.push_back(scratch_ / ("hold-" + n));
    const Finished done = RunLauncher(
        Args(repo), "started-" + n,
        {{"QUORVEL_RECORD", scratch_ / ("record-" + n)}, {"QUORVEL_RECORD_HOLD", holds.back()}});
    EXPECT_EQ(done.exitCode, 0u) << done.log;
    EXPECT_EQ(LogMessages(done.log), (std::vector<std::string>{"update available: v0.1.1 -> " + tag,
                                                               "update installed: " + tag}))
        << "update " << update;
    ASSERT_TRUE(waitRecorded(scratch_ / ("record-" + n))) << "update " << update << " started nothing";
    EXPECT_FALSE(stdfs::exists(fs::PathFromUtf8(dir_ / "quorvel.exe.bak")));
  }
  EXPECT_EQ(LeftoversIn(dir_.path).size(), 5u);

  // Each application removes its hold file and ends; the start after that finds the leftovers free.
  for (const std::string& hold : holds) WriteAll(hold, "");
  first.Wait();
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  for (const std::string& hold : holds) {
    while (stdfs::exists(fs::PathFromUtf8(hold)) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
  }
  // The processes end right after their hold file goes; their images are free once they have.
  for (const std::string& name : LeftoversIn(dir_.path)) {
    const std::wstring path = fs::PathFromUtf8(dir_ / name).wstring();
    for (;;) {
      HANDLE h = CreateFileW(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        break;
      }
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << name << " still held";
      std::this_thread::sleep_for(20ms);
    }
  }
  const Finished last = RunWithUpdateOff("unused/repo", "started-last");
  EXPECT_EQ(last.exitCode, 0u) << last.log;
  EXPECT_EQ(LogMessages(last.log), std::vector<std::string>{});
  EXPECT_EQ(LeftoversIn(dir_.path), std::vector<std::string>{});
  EXPECT_FALSE(stdfs::exists(fs::PathFromUtf8(dir_ / "quorvel.exe.bak")));
}

// A virus scanner holds one file of the swap or the staging for a moment (testing/scanner_win.cpp),
// each row at another step: the step waits for it and the update installs.
TEST_F(LauncherUpdate, ASwapMeetsAFileHeldForAMoment) {
  struct Case {
    const char* name;
    const char* held;    // relative to the install directory
    const char* share;   // the scanner's sharing letters
    const char* when;    // the hold begins once this exists ("" at once)
    const char* check;   // must still exist when the hold begins ("" none)
    bool earlierStaging; // an earlier attempt left update\v0.2.0 with the archive and quorvel.exe
  };
  const std::vector<Case> cases = {
      {"the archive of an earlier attempt", "update\\v0.2.0\\quorvel-windows.zip", "-", "", "", true},
      {"an unpacked file of an earlier attempt", "update\\v0.2.0\\quorvel.exe", "r",
       "update\\v0.2.0\\quorvel-windows.zip", "", true},
      {"the installed quorvel.exe", "quorvel.exe", "rw", "quorvel.exe.new", "quorvel.exe.new", false},
      {"the new copy", "quorvel.exe.new", "rw", "quorvel.exe.new", "", false},
  };
  // A large application (bytes after the image are never loaded), so that writing its copy
  // durably takes long enough for the scanner to open it on the way.
  const std::string app = newApp_ + std::string(24 << 20, '\0');
  const std::string zip = testing::WriteZip(std::vector<testing::ZipEntry>{{.name = "quorvel.exe", .data = app, .method = 8}});
  const std::string repo = Publish("v0.2.0", OneAsset(), zip);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetInstallDir(QUORVEL_LAUNCHER_EXE);
    if (c.earlierStaging) {
      WriteAll(dir_ / "update\\v0.2.0\\quorvel-windows.zip", "an earlier, cut download");
      WriteAll(dir_ / "update\\v0.2.0\\quorvel.exe", oldApp_);
    }
    std::vector<std::string> args;
    if (*c.when) args.insert(args.end(), {"--when", dir_ / c.when});
    if (*c.check) args.insert(args.end(), {"--check", dir_ / c.check});
    const std::string ready = scratch_ / "ready";
    stdfs::remove(fs::PathFromUtf8(ready));
    args.insert(args.end(), {"--ready", ready, c.share, "1200", dir_ / c.held});
    Running scanner = Start(QUORVEL_SCANNER_EXE, args, {}, scratch_ / "scanner.err");
    if (!*c.when) {
      const auto deadline = std::chrono::steady_clock::now() + 20s;
      while (!stdfs::exists(fs::PathFromUtf8(ready)) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
      }
    }
    const Finished done = RunLauncher(Args(repo), "started.txt");
    EXPECT_EQ(scanner.Wait().exitCode, 0u) << "the hold did not meet the step";
    EXPECT_EQ(done.exitCode, 0u) << done.log;
    EXPECT_EQ(LogMessages(done.log), (std::vector<std::string>{"update available: v0.1.1 -> v0.2.0",
                                                               "update installed: v0.2.0"}));
    const std::optional<Started> started = WaitStarted(dir_ / "started.txt");
    ASSERT_TRUE(started);
    EXPECT_EQ(started->version, "new");
    EXPECT_TRUE(ReadAll(dir_ / "quorvel.exe") == app);
    EXPECT_FALSE(stdfs::exists(fs::PathFromUtf8(dir_ / "quorvel.exe.bak")));
  }
}

// A launcher killed while the archive arrives (a closed console window): the record of what had
// reached the disk was kept current, so the next start asks only for the rest, and installs.
TEST_F(LauncherUpdate, KilledMidDownloadResumesFromTheRecord) {
  std::string filler(8 << 20, '\0');
  for (std::size_t i = 0; i < filler.size(); ++i) filler[i] = char((i * 2654435761u) >> 13);
  const std::string zip = testing::WriteZip(std::vector<testing::ZipEntry>{
      {.name = "quorvel.exe", .data = newApp_, .method = 8}, {.name = "data.bin", .data = filler}});
  // 2 MiB a second: the first record comes after about 2 s, the whole archive after about 4 s.
  const std::string repo = Publish("v0.2.0", OneAsset(), zip, "", "paced/2048/attachment");
  const std::string name = repo.substr(std::string("e2e/").size()) + ".zip";
  stdfs::last_write_time(fs::PathFromUtf8(server_.FilesDir() + "\\" + name),
                         stdfs::file_time_type::clock::now() - 60s);
  Running killed = Start(dir_ / "quorvel_launcher.exe", Args(repo),
                         {{"QUORVEL_STARTED", dir_ / "started-killed.txt"}}, scratch_ / "killed.err");
  const std::string record = dir_ / "update\\.download";
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!stdfs::exists(fs::PathFromUtf8(record)) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(stdfs::exists(fs::PathFromUtf8(record))) << "no record while the body arrived";
  TerminateProcess(killed.info.hProcess, 9);
  killed.Wait();
  EXPECT_FALSE(stdfs::exists(fs::PathFromUtf8(dir_ / "started-killed.txt")));
  EXPECT_EQ(ReadAll(dir_ / "quorvel.exe"), oldApp_);

  const Finished next = RunLauncher(Args(repo), "started.txt");
  EXPECT_EQ(next.exitCode, 0u) << next.log;
  const std::optional<Started> started = WaitStarted(dir_ / "started.txt");
  ASSERT_TRUE(started);
  EXPECT_EQ(started->version, "new");
  EXPECT_EQ(ReadAll(dir_ / "update\\v0.2.0\\quorvel-windows.zip"), zip);

  const std::vector<std::string> lines = testing::DownloadLog(server_, name);
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(lines[1].starts_with("attachment 206 ")) << lines[1];
  const std::size_t at = lines[1].find(" Range=bytes=");
  ASSERT_NE(at, std::string::npos) << lines[1];
  const std::uint64_t from = std::stoull(lines[1].substr(at + 13));
  EXPECT_GE(from, std::uint64_t{4} << 20) << lines[1];
  EXPECT_LT(from, zip.size());
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// The new application cannot start: not a program, another machine's, or one that imports a DLL
// that does not exist. The previous quorvel.exe is put back and started with the same arguments,
// one line says so, the release is not installed again, and a release after it installs.
TEST_F(LauncherUpdate, AReleaseThatCannotStartIsRolledBack) {
  std::string otherMachine = newApp_;
  const std::uint32_t pe = *reinterpret_cast<const std::uint32_t*>(otherMachine.data() + 0x3C);
  otherMachine[pe + 4] = '\x64';  // IMAGE_FILE_MACHINE_ARM64, 0xAA64
  otherMachine[pe + 5] = '\xAA';
  std::string missingDLL = newApp_;
  const std::size_t at = missingDLL.find("msvcrt.dll");
  ASSERT_NE(at, std::string::npos);
  missingDLL.replace(at, 10, "msvcrx.dll");
  struct Case {
    const char* name;
    std::string app;
  };
  const std::vector<Case> cases = {
      {"not a program", "this is no program\r\n"},
      {"another machine's program", otherMachine},
      {"a DLL that does not exist", missingDLL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetInstallDir(QUORVEL_LAUNCHER_EXE);
    const std::string zip =
        testing::WriteZip(std::vector<testing::ZipEntry>{{.name = "quorvel.exe", .data = c.app}});
    const std::string repo = Publish("v0.2.0", OneAsset(), zip, std::to_string(&c - cases.data()));
    std::vector<std::string> args = Args(repo);
    args.insert(args.end(), {"--", "two words"});
    const Finished done = RunLauncher(args, "started.txt");
    EXPECT_EQ(done.exitCode, 0u) << done.log;
    const std::vector<std::string> log = LogMessages(done.log);
    ASSERT_EQ(log.size(), 3u) << done.log;
    EXPECT_EQ(log[0], "update available: v0.1.1 -> v0.2.0");
    EXPECT_EQ(log[1], "update installed: v0.2.0");
    EXPECT_TRUE(log[2].starts_with("release v0.2.0 did not start (")) << log[2];
    EXPECT_TRUE(log[2].ends_with("); the previous quorvel.exe is back")) << log[2];
    const std::optional<Started> started = WaitStarted(dir_ / "started.txt");
    ASSERT_TRUE(started);
    EXPECT_EQ(started->version, "old");
    EXPECT_EQ(started->args, args);
    EXPECT_EQ(ReadAll(dir_ / "quorvel.exe"), oldApp_);
    EXPECT_FALSE(stdfs::exists(fs::PathFromUtf8(dir_ / "quorvel.exe.bak")));
    EXPECT_TRUE(stdfs::exists(fs::PathFromUtf8(dir_ / "update\\.failed")));
    EXPECT_FALSE(stdfs::exists(fs::PathFromUtf8(dir_ / "update\\v0.2.0")))
        << "the failed release's staging folder stayed";

    // Remembered: the next start does not install it again.
    const Finished next = RunLauncher(Args(repo), "started-next.txt");
    EXPECT_EQ(next.exitCode, 0u) << next.log;
    const std::vector<std::string> again = LogMessages(next.log);
    ASSERT_EQ(again.size(), 2u) << next.log;
    EXPECT_TRUE(again[1].starts_with("auto update skipped: release v0.2.0 did not start here before"))
        << again[1];
    ASSERT_TRUE(WaitStarted(dir_ / "started-next.txt"));
    EXPECT_EQ(ReadAll(dir_ / "quorvel.exe"), oldApp_);
  }

  // A release after the failed one installs, and its application stays.
  const std::string good = ReleaseZip();
  const std::string repo = Publish("v0.2.1", OneAsset(), good, "2");
  const Finished fixed = RunLauncher(Args(repo), "started-fixed.txt");
  EXPECT_EQ(fixed.exitCode, 0u) << fixed.log;
  EXPECT_EQ(LogMessages(fixed.log), (std::vector<std::string>{"update available: v0.1.1 -> v0.2.1",
                                                              "update installed: v0.2.1"}));
  const std::optional<Started> started = WaitStarted(dir_ / "started-fixed.txt");
  ASSERT_TRUE(started);
  EXPECT_EQ(started->version, "new");
  EXPECT_EQ(ReadAll(dir_ / "quorvel.exe"), newApp_);
  EXPECT_FALSE(stdfs::exists(fs::PathFromUtf8(dir_ / "quorvel.exe.bak")));
}

// Only the first start after an install waits, and only for the health window: an application
// that runs on (here for half a minute) is watched for the window, then the launcher exits; the next
// start exits as soon as the application runs.
TEST_F(LauncherUpdate, OnlyTheFirstStartAfterAnInstallWaits) {
  const std::string recorder = ReadAll(testing::HostPath(QUORVEL_RECORDER_EXE));
  const std::string zip = testing::WriteZip(
      std::vector<testing::ZipEntry>{{.name = "quorvel.exe", .data = recorder, .method = 8}});
  const std::string repo = Publish("v0.2.0", OneAsset(), zip);
  constexpr auto kHold = 30s;  // the recorder waits at most this long for its hold file
  std::vector<std::string> holds;
  for (int start = 1; start <= 2; ++start) {
    const std::string n = std::to_string(start);
    holds.push_back(scratch_ / ("hold-" + n));
    const auto begun = std::chrono::steady_clock::now();
    const Finished done = RunLauncher(
        Args(repo), "started-" + n,
        {{"QUORVEL_RECORD", scratch_ / ("record-" + n)}, {"QUORVEL_RECORD_HOLD", holds.back()}});
    const auto took = done.end - begun;
    EXPECT_EQ(done.exitCode, 0u) << done.log;
    EXPECT_LT(took, kHold) << "start " << n << " waited for the application";
    if (start == 1) {
      EXPECT_GE(took, std::chrono::milliseconds(QUORVEL_HEALTH_WINDOW_MS)) << "not watched";
    }
    EXPECT_FALSE(stdfs::exists(fs::PathFromUtf8(dir_ / "quorvel.exe.bak"))) << "start " << n;
  }
  // Each application removes its hold file and ends.
  for (const std::string& hold : holds) WriteAll(hold, "");
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  for (const std::string& hold : holds) {
    while (stdfs::exists(fs::PathFromUtf8(hold)) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
  }
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// Started from a folder the user may not write (here a read-only view of a folder, mounted on the
// small volume by testing/small_volume.sh): the start says so in one line before anything is downloaded,
// writes nothing, and starts the installed application.
TEST_F(LauncherUpdate, InstallDirectoryThatCannotBeWritten) {
  const std::string volume = QUORVEL_TEST_SMALL_VOLUME "\\";
  if (!stdfs::exists(fs::PathFromUtf8(volume + "ro"))) {
    std::ifstream reason(fs::PathFromUtf8(
        testing::HostPath(QUORVEL_TEST_SMALL_VOLUME_DIR "/.no-readonly-view")));
    std::string why;
    std::getline(reason, why);
    GTEST_SKIP() << (why.empty() ? "no read-only view at " + volume + "ro" : why);
  }
  const std::string zip = ReleaseZip();
  const std::string repo = Publish("v0.2.0", OneAsset(), zip);
  const std::string name = repo.substr(std::string("e2e/").size());
  const std::string writable =
      testing::HostPath(QUORVEL_TEST_SMALL_VOLUME_DIR "-ro-src") + "\\" + name;
  const std::string readOnly = volume + "ro\\" + name;
  stdfs::remove_all(fs::PathFromUtf8(writable));
  WriteAll(writable + "\\quorvel.exe", oldApp_);
  stdfs::copy_file(fs::PathFromUtf8(testing::HostPath(QUORVEL_LAUNCHER_EXE)),
                   fs::PathFromUtf8(writable + "\\quorvel_launcher.exe"));
  const Files before = Tree(writable);

  const Finished done = Start(readOnly + "\\quorvel_launcher.exe", Args(repo),
                              {{"QUORVEL_STARTED", scratch_ / "started.txt"}},
                              scratch_ / "readonly.err")
                            .Wait();
  EXPECT_EQ(done.exitCode, 0u) << done.log;
  const std::vector<std::string> log = LogMessages(done.log);
  ASSERT_EQ(log.size(), 1u) << done.log;
  EXPECT_TRUE(log[0].starts_with("auto update skipped: install directory " + readOnly +
                                 " is not writable: create " + readOnly + "\\.write-probe-"))
      << log[0];
  EXPECT_TRUE(log[0].ends_with("; updates need an install the user may write, per user under "
                               "%LOCALAPPDATA%\\Programs"))
      << log[0];
  const std::optional<Started> started = WaitStarted(scratch_ / "started.txt");
  ASSERT_TRUE(started);
  EXPECT_EQ(started->version, "old");
  EXPECT_EQ(Tree(writable), before);

  // Nothing was downloaded: the archive's route saw no request.
  EXPECT_EQ(testing::DownloadLog(server_, name + ".zip"), std::vector<std::string>{})
      << "the archive was requested";
  stdfs::remove_all(fs::PathFromUtf8(writable));
}

}  // namespace
}  // namespace quorvel
