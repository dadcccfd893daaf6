#include "internal/update/manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "internal/common/winpath.h"
#include "internal/crypto/sha256.h"
#include "internal/fs/lock.h"
#include "internal/install/disk_reserve.h"
#include "internal/install/install_record.h"
#include "internal/update/release_check.h"
#include "testing/release_server_env.h"
#include "testing/release_server_fixture.h"
#include "testing/test_temp_dir.h"
#include "testing/zipwriter.h"

namespace quorvel::update {

using namespace ::quorvel::install;  // the install directory's room
namespace {

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

// Every regular file below root, as "relative/path" -> content, so that a test can say exactly
// what an install directory holds.
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> files;
  const stdfs::path base = fs::PathFromUtf8(root);
  for (const auto& entry : stdfs::recursive_directory_iterator(base)) {
    std::string name = fs::Utf8FromPath(entry.path().lexically_relative(base).generic_u8string());
    if (entry.is_symlink()) {
      files[name] = std::string("link to ").append(
          fs::Utf8FromPath(stdfs::read_symlink(entry.path()).u8string()));
      continue;
    }
    if (entry.is_directory()) {
      files[name + "/"] = "";
      continue;
    }
    files[name] = fs::ReadTestFile(fs::Utf8FromPath(entry.path())).value_or("");
  }
  // The installed-release record holds file identities that differ from run to run: shown by
  // what it names.
  if (auto record = files.find("update/.installed"); record != files.end()) {
    const std::optional<InstalledRelease> parsed = ParseInstalled(record->second);
    record->second = parsed ? "record of " + parsed->tag : "no record";
  }
  return files;
}

// A client whose server refuses every connection: a check that sends a request fails.
const Client kUnreachable{.BaseURL = "https://127.0.0.1:1"};

TEST(CheckAndUpdate, TurnedOffWithoutRequestOrWrite) {
  struct Case {
    const char* name;
    const Client* client;
    std::string repo;
    std::string asset;
  };
  const std::vector<Case> cases = {
      {"no client", nullptr, "owner/repo", "quorvel-windows.zip"},
      {"empty repo", &kUnreachable, "", "quorvel-windows.zip"},
      {"empty asset", &kUnreachable, "owner/repo", ""},
  };
  for (const Case& c : cases) {
    fs::TestTempDir dir;
    fs::WriteTestFile(dir / "quorvel.exe", "old");
    const Manager manager{.Client = c.client, .OwnerRepo = c.repo, .AssetName = c.asset,
                          .CurrentLabel = "v0.1.1"};
    const Result<bool> updated = CheckAndUpdateIn(manager, dir.path);
    ASSERT_TRUE(updated) << c.name << ": " << updated.error().message;
    EXPECT_FALSE(*updated) << c.name;
    EXPECT_EQ(Tree(dir.path), (std::map<std::string, std::string>{{"quorvel.exe", "old"}}))
        << c.name;
  }
}

TEST(CheckAndUpdate, QueryErrorIsReturnedUnchanged) {
  fs::TestTempDir dir;
  fs::WriteTestFile(dir / "quorvel.exe", "old");
  const Manager manager{.Client = &kUnreachable, .OwnerRepo = "owner/repo",
                        .AssetName = "quorvel-windows.zip", .CurrentLabel = "v0.1.1"};
  const Result<ReleaseInfo> direct = LatestRelease(kUnreachable, "owner/repo");
  const Result<bool> updated = CheckAndUpdateIn(manager, dir.path);
  ASSERT_FALSE(direct);
  ASSERT_FALSE(updated);
  // libcurl's text says how long the refused connect took ("after 0 ms"), which differs between
  // two attempts on a busy machine; everything else must be the same.
  const auto withoutElapsed = [](const std::string& message) {
    return std::regex_replace(message, std::regex(R"(after \d+ ms)"), "after N ms");
  };
  EXPECT_EQ(withoutElapsed(updated.error().message), withoutElapsed(direct.error().message));
  EXPECT_EQ(Tree(dir.path), (std::map<std::string, std::string>{{"quorvel.exe", "old"}}));
}

// What an interrupted replacement can leave behind, and what the next start makes of it before
// it does anything else (here with the update turned off, so nothing but the repair runs).
TEST(CheckAndUpdate, RepairsAnInterruptedReplacementFirst) {
  using Files = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    Files before;  // a value "link to X" makes a symbolic link to X
    Files after;   // without the update directory, which only the repair's lock creates
    bool writes;
    std::string log = "";  // the start of the one line logged, or "" for none
  };
  const std::vector<Case> cases = {
      {"stopped between the renames",
       {{"quorvel.exe.bak", "old"}, {"quorvel.exe.new", "new"}},
       {{"quorvel.exe", "old"}}, true},
      {"backup only", {{"quorvel.exe.bak", "old"}}, {{"quorvel.exe", "old"}}, true},
      {"stopped while staging", {{"quorvel.exe", "old"}, {"quorvel.exe.new", "ne"}},
       {{"quorvel.exe", "old"}}, true},
      // Never installed: the staged copy may be torn, and a directory without quorvel.exe
      // gets no release.
      {"staged copy without an installed one", {{"quorvel.exe.new", "new"}}, {}, true},
      {"stopped before the backup was deleted",
       {{"quorvel.exe", "new"}, {"quorvel.exe.bak", "old"}},
       {{"quorvel.exe", "new"}, {"quorvel.exe.bak", "old"}}, false},
      {"nothing to repair", {{"quorvel.exe", "old"}}, {{"quorvel.exe", "old"}}, false},
      // A directory in the way: the failed removal is logged, and the start goes on.
      {"staged copy that cannot be removed",
       {{"quorvel.exe", "old"}, {"quorvel.exe.new/x", "x"}},
       {{"quorvel.exe", "old"}, {"quorvel.exe.new/", ""}, {"quorvel.exe.new/x", "x"}}, true,
       "repair failed: remove "},
#ifndef _WIN32
      // quorvel.exe is there but its status cannot be read: nothing is moved over it.
      {"quorvel.exe that cannot be queried",
       {{"quorvel.exe", "link to quorvel.exe"}, {"quorvel.exe.bak", "old"}},
       {{"quorvel.exe", "link to quorvel.exe"}, {"quorvel.exe.bak", "old"}}, false},
#endif
  };
  for (const Case& c : cases) {
    fs::TestTempDir dir;
    for (const auto& [name, content] : c.before) {
      if (content.starts_with("link to ")) {
        stdfs::create_symlink(content.substr(8), fs::PathFromUtf8(dir / name));
      } else {
        fs::WriteTestFile(dir / name, content);
      }
    }
    const Manager manager{.Client = &kUnreachable, .OwnerRepo = "", .AssetName = "a.zip",
                          .CurrentLabel = "v0.1.1"};
    ::testing::internal::CaptureStderr();
    const Result<bool> updated = CheckAndUpdateIn(manager, dir.path);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(updated) << c.name << ": " << updated.error().message;
    Files after = Tree(dir.path);
    const bool wrote = after.erase("update/") + after.erase("update/.lock") > 0;
    EXPECT_EQ(after, c.after) << c.name;
    EXPECT_EQ(wrote, c.writes) << c.name;
    if (c.log.empty()) {
      EXPECT_EQ(log, "") << c.name;
    } else {
      // One line: the date and time, a blank, the message.
      EXPECT_EQ(std::ranges::count(log, '\n'), 1) << c.name << ": " << log;
      EXPECT_NE(log.find(" " + c.log), std::string::npos) << c.name << ": " << log;
    }
  }
}

TEST(CheckAndUpdate, RepairWaitsForTheLauncherThatHoldsTheLock) {
  fs::TestTempDir dir;
  fs::WriteTestFile(dir / "quorvel.exe.bak", "old");
  fs::WriteTestFile(dir / "quorvel.exe.new", "new");
  std::filesystem::create_directories(fs::PathFromUtf8(dir / "update"));
  auto held = fs::LockExclusive(dir / "update\\.lock", 0ms);
  ASSERT_TRUE(held) << held.error().message;
  std::optional<fs::FileLock> other = std::move(*held);
  // The holder finishes its replacement while we wait: afterwards there is nothing to repair.
  std::thread holder([&] {
    std::this_thread::sleep_for(300ms);
    std::filesystem::rename(fs::PathFromUtf8(dir / "quorvel.exe.new"),
                            fs::PathFromUtf8(dir / "quorvel.exe"));
    std::filesystem::remove(fs::PathFromUtf8(dir / "quorvel.exe.bak"));
    other.reset();
  });
  const Manager manager{.Client = &kUnreachable, .OwnerRepo = "", .AssetName = "a.zip",
                        .CurrentLabel = "v1"};
  const Result<bool> updated = CheckAndUpdateIn(manager, dir.path);
  holder.join();
  ASSERT_TRUE(updated) << updated.error().message;
  EXPECT_EQ(Tree(dir.path), (std::map<std::string, std::string>{
                                {"quorvel.exe", "new"}, {"update/", ""}, {"update/.lock", ""}}));
}

// The server's answer for one repository: its latest release and one archive, under names of
// this test alone (tests run in parallel against one server).
struct PublishedRelease {
  std::string repo;
  std::string zip;
};

PublishedRelease Publish(const testing::ReleaseServer& server, const std::string& tag,
                         const std::string& zip, const std::string& variant = "") {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string unique = std::string("mgr-") + info->name() + variant;
  const std::string files = server.FilesDir();
  stdfs::create_directories(fs::PathFromUtf8(files + "/repos/mgr"));
  fs::WriteTestFile(files + "/" + unique + ".zip", zip);
  fs::WriteTestFile(files + "/repos/mgr/" + unique + ".json",
                    R"({"tag_name":)" + nlohmann::json(tag).dump() +
                        R"(,"assets":[{"name":"quorvel-windows.zip",)"
                        R"("browser_download_url":"{{BASE}}/files/)" + unique + R"(.zip"}]})");
  return {"mgr/" + unique, zip};
}

// A refused archive: the installed quorvel.exe is untouched, nothing is unpacked, and the
// archive itself is gone; a release refused before the download writes nothing at all.
struct CheckCase {
  std::string name;
  std::string zip;
  std::string members;  // added to the archive's asset
  std::vector<std::pair<std::string, std::string>> others;
  std::string refusal;  // empty: installs; else the start of the error
  bool beforeDownload = false;
  std::string tag = "v0.2.0";
};

class ManagerWithServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::StartAgainstServer(QUORVEL_TEST_SERVER_DIR, server_, client_, dir_));
    const std::vector<testing::ZipEntry> entries = {
        {.name = "quorvel.exe", .data = "new", .method = 8},
        {.name = "readme.txt", .data = "notes"},
        {.name = "lib/x.dll", .data = "library", .method = 8},
    };
    release_ = Publish(server_, "v0.2.0", testing::WriteZip(entries));
  }

  Manager ManagerFor(const std::string& repo) const {
    return Manager{.Client = &client_, .OwnerRepo = repo, .AssetName = "quorvel-windows.zip",
                   .CurrentLabel = "v0.1.1"};
  }

  std::map<std::string, std::string> Installed() const {
    return {{"quorvel.exe", "new"},
            {"update/", ""},
            {"update/.installed", "record of v0.2.0"},
            {"update/.lock", ""},
            {"update/v0.2.0/", ""},
            {"update/v0.2.0/quorvel-windows.zip", release_.zip},
            {"update/v0.2.0/quorvel.exe", "new"},
            {"update/v0.2.0/readme.txt", "notes"},
            {"update/v0.2.0/lib/", ""},
            {"update/v0.2.0/lib/x.dll", "library"}};
  }

  // Each case in an install directory of its own; installed is the new quorvel.exe's content.
  void RunCheckCases(const std::vector<CheckCase>& cases, std::span<const std::string_view> keys,
                     const std::string& installed, VersionOrder order = VersionOrder::Any,
                     bool requireStatement = false);

  testing::ReleaseServer server_;
  Client client_;
  PublishedRelease release_;
  fs::TestTempDir dir_;
};


TEST_F(ManagerWithServer, InstallsTheReleaseAndDoesItAgainOnTheNextCheck) {
  for (int check = 1; check <= 2; ++check) {
    ::testing::internal::CaptureStderr();
    const Result<bool> updated = CheckAndUpdateIn(ManagerFor(release_.repo), dir_.path);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(updated) << "check " << check << ": " << updated.error().message;
    EXPECT_TRUE(*updated) << "check " << check;
    EXPECT_NE(log.find(" update available: v0.1.1 -> v0.2.0\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" update installed: v0.2.0\n"), std::string::npos) << log;
    EXPECT_EQ(Tree(dir_.path), Installed()) << "check " << check;
  }
}

TEST_F(ManagerWithServer, EqualOrEmptyTagIsNothingToDo) {
  for (const std::string tag : {"v0.1.1", ""}) {
    const PublishedRelease same = Publish(server_, tag, release_.zip, "-same");
    ::testing::internal::CaptureStderr();
    const Result<bool> updated = CheckAndUpdateIn(ManagerFor(same.repo), dir_.path);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(updated) << "tag " << tag << ": " << updated.error().message;
    EXPECT_FALSE(*updated) << "tag " << tag;
    EXPECT_EQ(log, "") << "tag " << tag;
    EXPECT_EQ(Tree(dir_.path), (std::map<std::string, std::string>{{"quorvel.exe", "old"}}));
  }
}

// The tag names a directory under update: a tag that is not exactly one name Windows can hold is
// refused before anything is written, and a tag of other unusual characters is not.
TEST_F(ManagerWithServer, TagMustBeOneWindowsName) {
  struct Case {
    std::string tag;
    std::string quoted;  // as the message shows it; empty: the tag is usable
  };
  const Case cases[] = {
      {".", R"(".")"},
      {"..", R"("..")"},
      {"v1/x", R"("v1/x")"},
      {"v1\\x", R"("v1\\x")"},
      {"C:", R"("C:")"},
      {"v1:stream", R"("v1:stream")"},
      {"v<1", R"("v<1")"},
      {"v>1", R"("v>1")"},
      {"v\"1", R"("v\"1")"},
      {"v|1", R"("v|1")"},
      {"v?1", R"("v?1")"},
      {"v*1", R"("v*1")"},
      {std::string("v1\0", 3), R"("v1\x00")"},
      {"v1\x01", R"("v1\x01")"},
      {"v1\t", R"("v1\t")"},
      {"v1\x1f", R"("v1\x1f")"},
      // Windows takes DEL in a name, but the installed-release record holds no control character.
      {"v1\x7f", R"("v1\x7f")"},
      {"v1.0 beta+#~\xc3\xa9", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quoted.empty() ? c.tag : c.quoted);
    const PublishedRelease release =
        Publish(server_, c.tag, release_.zip, std::to_string(&c - cases));
    ::testing::internal::CaptureStderr();
    const Result<bool> updated = CheckAndUpdateIn(ManagerFor(release.repo), dir_.path);
    const std::string log = ::testing::internal::GetCapturedStderr();
    if (!c.quoted.empty()) {
      ASSERT_FALSE(updated);
      EXPECT_EQ(updated.error().message,
                "release tag " + c.quoted + " is not usable as a directory name");
      EXPECT_EQ(log, "");
      EXPECT_EQ(Tree(dir_.path), (std::map<std::string, std::string>{{"quorvel.exe", "old"}}));
      continue;
    }
    ASSERT_TRUE(updated) << updated.error().message;
    EXPECT_TRUE(*updated);
    EXPECT_EQ(Tree(dir_.path).at("update/" + c.tag + "/quorvel.exe"), "new");
  }
}

// The update stops before it would leave less than the reserve free on the install directory's
// volume, wherever the bytes come from: a download longer than the room, a gzip-encoded one that
// unpacks past it, an entry too large, or many entries that fill it together. The volume is a
// small one (testing/small_volume.sh) with 8 MiB of room above the reserve.
TEST_F(ManagerWithServer, UpdateNeverFillsTheVolume) {
  const std::string volume = QUORVEL_TEST_SMALL_VOLUME "\\";  // a folder, or a drive's root
  if (!stdfs::exists(fs::PathFromUtf8(volume + ".small-volume"))) {
    std::ifstream reason(fs::PathFromUtf8(QUORVEL_TEST_SMALL_VOLUME_DIR "/.no-small-volume"));
    std::string why;
    std::getline(reason, why);
    GTEST_SKIP() << (why.empty() ? "no small volume at " + volume : why);
  }
  const std::uint64_t MiB = std::uint64_t{1} << 20;
  const std::string files = server_.FilesDir();
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string unique = std::string("mgr-") + info->name();
  auto served = [&](const std::string& name, const std::string& content) {
    fs::WriteTestFile(files + "/" + unique + name, content);
    return unique + name;
  };
  const std::string large = served("-large.zip", std::string(16 * MiB, 'z'));
  std::vector<testing::ZipEntry> many;
  for (int i = 0; i < 12; ++i) {
    many.push_back({.name = "part" + std::to_string(i), .data = std::string(MiB, 'm'), .method = 8});
  }
  struct Case {
    std::string name;
    std::string url;     // of the asset, after {{BASE}}
    std::string failed;  // the path named in the error, below the install directory
  };
  const std::string staged = "update\\v0.2.0\\";
  const Case cases[] = {
      {"download larger than the room", "/files/" + large, staged + "quorvel-windows.zip"},
      {"gzip-encoded download that unpacks past the room", "/gzip/files/" + large,
       staged + "quorvel-windows.zip"},
      {"entry larger than the room",
       "/files/" + served("-entry.zip", testing::WriteZip(std::vector<testing::ZipEntry>{
                                            {.name = "quorvel.exe", .data = "new", .method = 8},
                                            {.name = "big.bin", .data = std::string(16 * MiB, 0),
                                             .method = 8}})),
       staged + "big.bin"},
      {"entries that fill the room together", "/files/" + served("-many.zip", testing::WriteZip(many)),
       ""},
      {"a release that fits", "/files/" + served("-fits.zip", release_.zip), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string install = volume + "install-" + std::to_string(&c - cases);
    stdfs::create_directories(fs::PathFromUtf8(install));
    fs::WriteTestFile(install + "\\quorvel.exe", "old");
    const std::string repo = unique + "-" + std::to_string(&c - cases);
    fs::WriteTestFile(files + "/repos/mgr/" + repo + ".json",
                      R"({"tag_name":"v0.2.0","assets":[{"name":"quorvel-windows.zip",)"
                      R"("browser_download_url":"{{BASE}})" + c.url + R"("}]})");

    ::testing::internal::CaptureStderr();
    const Result<bool> updated = CheckAndUpdateIn(ManagerFor("mgr/" + repo), install);
    ::testing::internal::GetCapturedStderr();
    const Result<std::uint64_t> free = fs::FreeSpace(volume);
    ASSERT_TRUE(free) << free.error().message;
    EXPECT_GE(*free, kDiskReserve);
    if (c.name == "a release that fits") {
      ASSERT_TRUE(updated) << updated.error().message;
      EXPECT_TRUE(*updated);
    } else {
      ASSERT_FALSE(updated);
      const std::string& message = updated.error().message;
      const std::string reason = ": not enough free space (keeping " +
                                 std::to_string(QUORVEL_DISK_RESERVE_MIB) + " MiB free on its volume)";
      EXPECT_TRUE(message.starts_with("write " + winpath::Join({install, c.failed})) &&
                  message.ends_with(reason))
          << message;
      EXPECT_EQ(Tree(install).at("quorvel.exe"), "old");
    }
    stdfs::remove_all(fs::PathFromUtf8(install));
  }
  for (const char* name : {"-large.zip", "-entry.zip", "-many.zip", "-fits.zip"}) {
    stdfs::remove(fs::PathFromUtf8(files + "/" + unique + name));
  }
}

// A second launcher in the same install directory waits for the first one's lock and then does
// its own update; a check with nothing to do never waits for the lock.
TEST_F(ManagerWithServer, UpdateWaitsForTheLockHolder) {
  stdfs::create_directories(fs::PathFromUtf8(dir_ / "update"));
  auto held = fs::LockExclusive(dir_ / "update\\.lock", 0ms);
  ASSERT_TRUE(held) << held.error().message;
  std::optional<fs::FileLock> other = std::move(*held);

  const PublishedRelease same = Publish(server_, "v0.1.1", release_.zip, "-same");
  const auto idleStart = std::chrono::steady_clock::now();
  const Result<bool> idle = CheckAndUpdateIn(ManagerFor(same.repo), dir_.path);
  ASSERT_TRUE(idle) << idle.error().message;
  EXPECT_LT(std::chrono::steady_clock::now() - idleStart, 20s);

  std::thread holder([&] {
    std::this_thread::sleep_for(500ms);
    // What the other launcher leaves while it holds the lock must not be touched before then.
    EXPECT_EQ(Tree(dir_.path), (std::map<std::string, std::string>{
                                   {"quorvel.exe", "old"}, {"update/", ""}, {"update/.lock", ""}}));
    other.reset();
  });
  const Result<bool> updated = CheckAndUpdateIn(ManagerFor(release_.repo), dir_.path);
  holder.join();
  ASSERT_TRUE(updated) << updated.error().message;
  EXPECT_TRUE(*updated);
  EXPECT_EQ(Tree(dir_.path), Installed());
}

// A release whose archive asset carries extraMembers (",\"digest\":...") and whose other
// assets are (name, content) files served beside it, for a repository of this test alone.
std::string PublishChecked(const testing::ReleaseServer& server, const std::string& zip,
                           const std::string& extraMembers,
                           const std::vector<std::pair<std::string, std::string>>& others,
                           const std::string& variant, const std::string& tag = "v0.2.0") {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string unique = std::string("mgr-") + info->name() + variant;
  const std::string files = server.FilesDir();
  stdfs::create_directories(fs::PathFromUtf8(files + "/repos/mgr"));
  fs::WriteTestFile(files + "/" + unique + ".zip", zip);
  std::string assets = R"([{"name":"quorvel-windows.zip","browser_download_url":"{{BASE}}/files/)" +
                       unique + R"(.zip")" + extraMembers + "}";
  for (std::size_t i = 0; i < others.size(); ++i) {
    const std::string file = unique + "-" + std::to_string(i);
    fs::WriteTestFile(files + "/" + file, others[i].second);
    assets += R"(,{"name":)" + nlohmann::json(others[i].first).dump() +
              R"(,"browser_download_url":"{{BASE}}/files/)" + file + R"("})";
  }
  fs::WriteTestFile(files + "/repos/mgr/" + unique + ".json",
                    R"({"tag_name":)" + nlohmann::json(tag).dump() + R"(,"assets":)" + assets + "]}");
  return "mgr/" + unique;
}

std::string HexSHA256(std::string_view bytes) {
  crypto::SHA256 hash = crypto::NewSHA256().value();
  EXPECT_TRUE(crypto::Update(hash, std::as_bytes(std::span(bytes.data(), bytes.size()))));
  return crypto::Hex(crypto::Finish(hash).value());
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string Signing(const std::string& name) {
  return fs::ReadTestFile(std::string(QUORVEL_TEST_SIGNING_DIR) + "/" + name).value_or("");
}

void ManagerWithServer::RunCheckCases(const std::vector<CheckCase>& cases,
                                      std::span<const std::string_view> keys,
                                      const std::string& installed, VersionOrder order,
                                      bool requireStatement) {
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const CheckCase& c = cases[i];
    SCOPED_TRACE(c.name);
    fs::TestTempDir dir;
    fs::WriteTestFile(dir / "quorvel.exe", "old");
    std::string variant = "-";
    variant += std::to_string(i);  // not "-" + ...: GCC 12 warns about that (-Wrestrict)
    Manager manager =
        ManagerFor(PublishChecked(server_, c.zip, c.members, c.others, variant, c.tag));
    manager.releaseKeys = keys;
    manager.order = order;
    manager.requireTagSignature = requireStatement;
    ::testing::internal::CaptureStderr();
    const Result<bool> updated = CheckAndUpdateIn(manager, dir.path);
    const std::string log = ::testing::internal::GetCapturedStderr();
    const std::map<std::string, std::string> tree = Tree(dir.path);
    if (c.refusal.empty()) {
      ASSERT_TRUE(updated) << updated.error().message;
      EXPECT_TRUE(*updated);
      EXPECT_EQ(tree.at("quorvel.exe"), installed);
      EXPECT_EQ(tree.at("update/" + c.tag + "/quorvel-windows.zip"), c.zip);
      continue;
    }
    ASSERT_FALSE(updated);
    EXPECT_TRUE(updated.error().message.starts_with(c.refusal)) << updated.error().message;
    std::map<std::string, std::string> left = {{"quorvel.exe", "old"}};
    if (!c.beforeDownload) {
      left.insert({{"update/", ""}, {"update/.lock", ""}, {"update/" + c.tag + "/", ""}});
    }
    EXPECT_EQ(tree, left);
    EXPECT_EQ(log.empty(), c.beforeDownload) << log;
  }
}

TEST_F(ManagerWithServer, DigestInTheReleaseRecord) {
  const std::string hex = HexSHA256(release_.zip);
  const std::string wrong(64, '0');
  const std::string zipName = R"("quorvel-windows.zip")";
  const std::vector<CheckCase> cases = {
      {"matching digest", release_.zip, R"(,"digest":"sha256:)" + hex + R"(")", {}, ""},
      {"matching digest in capitals", release_.zip, R"(,"digest":"sha256:)" + Upper(hex) + R"(")",
       {}, ""},
      {"another algorithm is not checked", release_.zip, R"(,"digest":"sha512:)" + wrong + R"(")",
       {}, ""},
      {"null digest", release_.zip, R"(,"digest":null)", {}, ""},
      // Without release keys a signature asset is not checked, however it looks.
      {"garbage signature beside it", release_.zip, "", {{"quorvel-windows.zip.sig", "garbage"}},
       ""},
      {"digest of other bytes", release_.zip, R"(,"digest":"sha256:)" + wrong + R"(")", {},
       "digest mismatch for asset " + zipName + ": the release says sha256:" + wrong +
           ", the download has sha256:" + hex},
      {"63 digits", release_.zip, R"(,"digest":"sha256:)" + hex.substr(1) + R"(")", {},
       "malformed digest of asset " + zipName + ": \"sha256:" + hex.substr(1) + "\"", true},
      {"a digit that is not hexadecimal", release_.zip,
       R"(,"digest":"sha256:)" + hex.substr(1) + R"(g")", {}, "malformed digest", true},
      {"nothing after the name", release_.zip, R"(,"digest":"sha256:")", {}, "malformed digest",
       true},
  };
  RunCheckCases(cases, {}, "new");
}

TEST_F(ManagerWithServer, SignatureByAReleaseKey) {
  const std::string signedZip = Signing("release.zip");
  ASSERT_FALSE(signedZip.empty());
  const std::string key1 = Signing("key1.pub.b64");
  const std::string key2 = Signing("key2.pub.b64");
  const std::string_view keys[] = {key2, key1};
  const std::string sig = "quorvel-windows.zip.sig";
  const std::vector<CheckCase> cases = {
      {"signed by the second key", signedZip, "", {{sig, Signing("release.zip.key1.sig")}}, ""},
      {"signed and digest", signedZip, R"(,"digest":"sha256:)" + HexSHA256(signedZip) + R"(")",
       {{sig, Signing("release.zip.key1.sig")}}, ""},
      {"signed by a key nobody trusts", signedZip, "", {{sig, Signing("release.zip.other.sig")}},
       "signature \"quorvel-windows.zip.sig\" does not verify asset \"quorvel-windows.zip\" "
       "with any release key"},
      {"another archive under the signature", release_.zip, "",
       {{sig, Signing("release.zip.key1.sig")}}, "signature \"quorvel-windows.zip.sig\" does not verify"},
      {"signature too large", signedZip, "", {{sig, std::string(kSignatureLimit + 1, 'A')}},
       "signature \"quorvel-windows.zip.sig\": download failed: larger than 4096 bytes"},
      {"signature of no form", signedZip, "", {{sig, "not a signature"}},
       "signature \"quorvel-windows.zip.sig\": signature: neither DER nor one line of base64"},
      {"no signature asset", signedZip, "", {{"quorvel-windows.zip.SIG", "x"}},
       "release v0.2.0 is not signed: asset \"quorvel-windows.zip.sig\" not found", true},
  };
  RunCheckCases(cases, keys, "signed new");
}

// Under "any" every tag that differs from the label installs, as specified; under "semver" only a
// higher version does, and a tag that is no version is refused with a line of its own.
TEST_F(ManagerWithServer, VersionOrderDecidesWhatIsAnUpdate) {
  struct Case {
    std::string tag;
    std::string semver;  // "install", "nothing", or the refusal
  };
  const Case cases[] = {
      {"v0.2.0", "install"},
      {"v0.1.2-rc.1", "install"},
      {"0.1.1", "nothing"},           // the label's version under another tag
      {"v0.1.1+rebuilt", "nothing"},  // build metadata takes no part
      {"v0.1.0", "release v0.1.0 is older than the installed v0.1.1"},
      {"v0.1.1-rc.1", "release v0.1.1-rc.1 is older than the installed v0.1.1"},
      {"nightly", "release tag \"nightly\" is not a semantic version"},
      {"V0.2.0", "release tag \"V0.2.0\" is not a semantic version"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    for (const VersionOrder order : {VersionOrder::Any, VersionOrder::SemVer}) {
      const bool semver = order == VersionOrder::SemVer;
      SCOPED_TRACE(std::string(semver ? "semver " : "any ") + c.tag);
      std::string variant = "-";
      variant += std::to_string(i);
      const PublishedRelease release = Publish(server_, c.tag, release_.zip, variant);
      fs::TestTempDir dir;
      fs::WriteTestFile(dir / "quorvel.exe", "old");
      Manager manager = ManagerFor(release.repo);
      manager.order = order;
      ::testing::internal::CaptureStderr();
      const Result<bool> updated = CheckAndUpdateIn(manager, dir.path);
      const std::string log = ::testing::internal::GetCapturedStderr();
      const std::map<std::string, std::string> tree = Tree(dir.path);
      if (!semver || c.semver == "install") {
        ASSERT_TRUE(updated) << updated.error().message;
        EXPECT_TRUE(*updated);
        EXPECT_EQ(tree.at("quorvel.exe"), "new");
        EXPECT_NE(log.find(" update available: v0.1.1 -> " + c.tag + "\n"), std::string::npos)
            << log;
        continue;
      }
      if (c.semver == "nothing") {
        ASSERT_TRUE(updated) << updated.error().message;
        EXPECT_FALSE(*updated);
      } else {
        ASSERT_FALSE(updated);
        EXPECT_EQ(updated.error().message, c.semver);
      }
      EXPECT_EQ(log, "");
      EXPECT_EQ(tree, (std::map<std::string, std::string>{{"quorvel.exe", "old"}}));
    }
  }
}

// The pre-release channel takes the highest version of the first page of the release list, which
// Gitea orders by creation: the newest release here is a hotfix of an older line.
TEST_F(ManagerWithServer, PrereleaseChannelTakesTheHighestVersionOfThePage) {
  const PublishedRelease latest = Publish(server_, "v0.2.1", release_.zip, "-latest");
  const std::string url = "{{BASE}}/files/" + latest.repo.substr(4) + ".zip";
  std::string page = "[";
  for (const char* tag : {"v0.2.1", "v0.3.0-beta", "v0.3.0-rc.1", "nightly", "v0.2.5", "v0.3.0-alpha"}) {
    if (page.size() > 1) page += ',';
    page += R"({"tag_name":")";
    page += tag;
    page += R"(","prerelease":)";
    page += std::string_view(tag).find('-') != std::string_view::npos ? "true" : "false";
    page += R"(,"assets":[{"name":"quorvel-windows.zip","browser_download_url":")" + url + R"("}]})";
  }
  page += ']';
  fs::WriteTestFile(server_.FilesDir() + "/repos/" + latest.repo + ".list.json", page);

  struct Case {
    bool channel;
    VersionOrder order;
    std::string tag;
  };
  const Case cases[] = {
      {false, VersionOrder::SemVer, "v0.2.1"},  // the server's latest
      {true, VersionOrder::SemVer, "v0.3.0-rc.1"},
      {true, VersionOrder::Any, "v0.3.0-rc.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel ? "prerelease channel" : "stable");
    fs::TestTempDir dir;
    fs::WriteTestFile(dir / "quorvel.exe", "old");
    Manager manager = ManagerFor(latest.repo);
    manager.order = c.order;
    manager.prereleaseChannel = c.channel;
    ::testing::internal::CaptureStderr();
    const Result<bool> updated = CheckAndUpdateIn(manager, dir.path);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(updated) << updated.error().message;
    EXPECT_TRUE(*updated);
    EXPECT_NE(log.find(" update available: v0.1.1 -> " + c.tag + "\n"), std::string::npos) << log;
    EXPECT_EQ(Tree(dir.path).at("update/" + c.tag + "/quorvel.exe"), "new");
  }
}

// With release keys and the statement required, the statement must name the release's own tag,
// the archive's asset name and its digest; the statement of an old release does not carry it
// to a new tag.
TEST_F(ManagerWithServer, StatementBindsTheArchiveToItsTagAndAsset) {
  const std::string signedZip = Signing("release.zip");
  ASSERT_FALSE(signedZip.empty());
  const std::string key1 = Signing("key1.pub.b64");
  const std::string key2 = Signing("key2.pub.b64");
  const std::string_view keys[] = {key1, key2};
  const std::string statement = "quorvel-windows.zip.statement.sig";
  const std::string sig = "quorvel-windows.zip.sig";
  const auto of = [](const std::string& name) { return Signing("release.zip.statement." + name); };
  const std::string noMatch = "signature \"" + statement + "\" does not verify the statement of "
                              "release v0.2.0 for asset \"quorvel-windows.zip\" with any release key";
  const std::vector<CheckCase> cases = {
      {"its own statement", signedZip, "", {{statement, of("v0.2.0.sig")}}, ""},
      {"its own statement in base64, by the other key", signedZip, "",
       {{statement, of("v0.2.0.b64")}}, ""},
      {"statement and digest", signedZip, R"(,"digest":"sha256:)" + HexSHA256(signedZip) + R"(")",
       {{statement, of("v0.2.0.sig")}, {sig, Signing("release.zip.key1.sig")}}, ""},
      {"a newer release's statement", signedZip, "", {{statement, of("v0.3.0.sig")}}, noMatch},
      {"an old signed archive under a new tag", signedZip, "", {{statement, of("v0.2.0.sig")}},
       "signature \"" + statement + "\" does not verify the statement of release v0.4.0", false,
       "v0.4.0"},
      {"statement for another asset", signedZip, "", {{statement, of("other-asset.sig")}},
       noMatch},
      {"statement for another digest", signedZip, "", {{statement, of("other-digest.sig")}},
       noMatch},
      {"statement by a key nobody trusts", signedZip, "", {{statement, of("other-key.sig")}},
       noMatch},
      {"another archive under the statement", release_.zip, "", {{statement, of("v0.2.0.sig")}},
       noMatch},
      {"an archive-only signature", signedZip, "", {{sig, Signing("release.zip.key1.sig")}},
       "release v0.2.0 has no signed statement: asset \"" + statement + "\" not found", true},
      {"statement too large", signedZip, "", {{statement, std::string(kSignatureLimit + 1, 'A')}},
       "signature \"" + statement + "\": download failed: larger than 4096 bytes"},
  };
  RunCheckCases(cases, keys, "signed new", VersionOrder::SemVer, /*requireStatement=*/true);
}

// While a team moves over, a launcher that does not require the statement takes either form; a
// statement that is there must verify all the same.
TEST_F(ManagerWithServer, BothSignatureFormsDuringTheMoveOver) {
  const std::string signedZip = Signing("release.zip");
  const std::string key1 = Signing("key1.pub.b64");
  const std::string key2 = Signing("key2.pub.b64");
  const std::string_view keys[] = {key1, key2};
  const std::string statement = "quorvel-windows.zip.statement.sig";
  const std::string sig = "quorvel-windows.zip.sig";
  const std::string archiveSig = Signing("release.zip.key1.sig");
  const auto of = [](const std::string& name) { return Signing("release.zip.statement." + name); };
  const std::vector<CheckCase> cases = {
      {"archive-only signature", signedZip, "", {{sig, archiveSig}}, ""},
      {"statement only", signedZip, "", {{statement, of("v0.2.0.sig")}}, ""},
      {"both", signedZip, "", {{sig, archiveSig}, {statement, of("v0.2.0.sig")}}, ""},
      {"a statement of another tag beside a good archive signature", signedZip, "",
       {{sig, archiveSig}, {statement, of("v0.3.0.sig")}},
       "signature \"" + statement + "\" does not verify the statement of release v0.2.0"},
      {"neither", signedZip, "", {},
       "release v0.2.0 is not signed: asset \"quorvel-windows.zip.sig\" not found", true},
  };
  for (const VersionOrder order : {VersionOrder::Any, VersionOrder::SemVer}) {
    SCOPED_TRACE(order == VersionOrder::Any ? "any" : "semver");
    RunCheckCases(cases, keys, "signed new", order);
  }
}

// The highest version installed is kept in update\.highest; with the statement required and
// semver order, a release below it is refused also when the installed-release record is gone.
// Without either setting nothing is kept: the record alone guards the order, and only under semver.
TEST_F(ManagerWithServer, ReleaseBelowTheHighestInstalledIsRefused) {
  const std::string signedZip = Signing("release.zip");
  const std::string key1 = Signing("key1.pub.b64");
  const std::string_view keys[] = {key1};
  const auto publish = [&](const std::string& tag, const std::string& variant) {
    return PublishChecked(server_, signedZip, "",
                          {{"quorvel-windows.zip.statement.sig",
                            Signing("release.zip.statement." + tag + ".sig")},
                           {"quorvel-windows.zip.sig", Signing("release.zip.key1.sig")}},
                          variant, tag);
  };
  const std::string newer = publish("v0.3.0", "-newer");
  const std::string older = publish("v0.2.0", "-older");
  const std::string byOrder = "release v0.2.0 is older than the installed v0.3.0";
  const std::string byHighest =
      "release v0.2.0 is older than v0.3.0, the highest version installed here";
  struct Case {
    const char* name;
    VersionOrder order;
    bool requireStatement;
    std::string withRecord;     // the refusal of the older release; "" installs it
    std::string withoutRecord;  // the same once update\.installed is gone
  };
  const Case cases[] = {
      {"semver and statement", VersionOrder::SemVer, true, byOrder, byHighest},
      {"semver, archive-only signatures accepted", VersionOrder::SemVer, false, byOrder, ""},
      {"any order, statement", VersionOrder::Any, true, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool keeps = c.order == VersionOrder::SemVer && c.requireStatement;
    for (const bool dropRecord : {false, true}) {
      SCOPED_TRACE(dropRecord ? "without the installed-release record" : "with the record");
      fs::TestTempDir dir;
      fs::WriteTestFile(dir / "quorvel.exe", "old");
      Manager manager = ManagerFor(newer);
      manager.releaseKeys = keys;
      manager.order = c.order;
      manager.requireTagSignature = c.requireStatement;
      ::testing::internal::CaptureStderr();
      Result<bool> updated = CheckAndUpdateIn(manager, dir.path);
      (void)::testing::internal::GetCapturedStderr();
      ASSERT_TRUE(updated) << updated.error().message;
      const std::optional<std::string> highest = fs::ReadTestFile(dir / "update\\.highest");
      if (keeps) {
        EXPECT_EQ(highest, "quorvel highest version 1\nv0.3.0\n");
      } else {
        EXPECT_EQ(highest, std::nullopt);
      }
      if (dropRecord) {
        stdfs::remove(fs::PathFromUtf8(dir / "update\\.installed"));
      }
      // The server now offers the older signed release as its latest.
      manager.OwnerRepo = older;
      ::testing::internal::CaptureStderr();
      updated = CheckAndUpdateIn(manager, dir.path);
      const std::string log = ::testing::internal::GetCapturedStderr();
      const std::string& refusal = dropRecord ? c.withoutRecord : c.withRecord;
      if (refusal.empty()) {
        ASSERT_TRUE(updated) << updated.error().message;
        EXPECT_TRUE(*updated);
        EXPECT_TRUE(Tree(dir.path).contains("update/v0.2.0/quorvel.exe"));
        continue;
      }
      ASSERT_FALSE(updated);
      EXPECT_EQ(updated.error().message, refusal);
      EXPECT_EQ(log, "");
      const std::map<std::string, std::string> tree = Tree(dir.path);
      EXPECT_EQ(tree.at("quorvel.exe"), "signed new");
      EXPECT_FALSE(tree.contains("update/v0.2.0/")) << "nothing is written for a refused release";
    }
  }
}

}  // namespace
}  // namespace quorvel::update
