// Starts whose latest release is the one the installed-release record names, against the test
// server's validated route (testing/release_server.py): what they send, what they write, and
// what makes them install again. The same on the host (libcurl) and under Wine (WinHTTP).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "internal/install/layout.h"
#include "internal/https/client.h"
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
using fs::ReadTestFile;
using fs::WriteTestFile;

// Every file and directory below root with its content and identity: a start that writes
// anything at all (a file, a rename, an entry made or removed in a directory) changes it.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> seen;
  const stdfs::path base = fs::PathFromUtf8(root);
  for (const auto& entry : stdfs::recursive_directory_iterator(base)) {
    const std::string path = fs::Utf8FromPath(entry.path());
    const std::string name =
        fs::Utf8FromPath(entry.path().lexically_relative(base).generic_u8string());
    const Result<fs::FileIdentity> id = fs::IdentityOf(path);
    std::ostringstream text;
    if (id) {
      text << id->volume << ":" << id->index << " " << id->size << " " << id->lastWrite;
    }
    if (!entry.is_directory()) {
      text << " " << ReadTestFile(path).value_or("<unreadable>");
    }
    seen[name] = text.str();
  }
  return seen;
}

class UpToDate : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(testing::StartAgainstServer(QUORVEL_TEST_SERVER_DIR, server_, client_, dir_));
  }

  // A name of this test's own (tests run in parallel against one server), also the archive's.
  static std::string Unique(const std::string& variant = "") {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("installed-") + info->name() + variant;
  }

  // Serves an archive holding quorvel.exe with exeContent, published a minute ago.
  std::string Serve(const std::string& name, const std::string& exeContent) {
    const std::vector<testing::ZipEntry> entries = {
        {.name = "quorvel.exe", .data = exeContent, .method = 8},
        {.name = "readme.txt", .data = "notes"}};
    const std::string zip = testing::WriteZip(entries);
    const std::string path = server_.FilesDir() + "/" + name;
    WriteTestFile(path, zip);
    stdfs::last_write_time(fs::PathFromUtf8(path),
                           stdfs::file_time_type::clock::now() - std::chrono::seconds(60));
    return zip;
  }

  // The latest release of repository installed/NAME is tag, its asset at route + name.
  Manager Release(const std::string& name, const std::string& tag = "v0.2.0",
                  const std::string& route = "attachment/") {
    stdfs::create_directories(fs::PathFromUtf8(server_.FilesDir() + "/repos/installed"));
    WriteTestFile(server_.FilesDir() + "/repos/installed/" + name + ".json",
                  R"({"tag_name":")" + tag + R"(","assets":[{"name":"quorvel-windows.zip",)"
                  R"("browser_download_url":"{{BASE}}/)" + route + name + R"("}]})");
    return Manager{.Client = &client_, .OwnerRepo = "installed/" + name,
                   .AssetName = "quorvel-windows.zip", .CurrentLabel = "v0.1.1"};
  }

  // "STATUS BODY-BYTES" of each download request the server logged for name.
  std::vector<std::string> Downloads(const std::string& name) {
    std::vector<std::string> lines;
    for (const std::string& line : testing::DownloadLog(server_, name)) {
      std::istringstream words(line);
      std::string route, status, bytes;
      words >> route >> status >> bytes;
      lines.push_back(status + " " + bytes);
    }
    return lines;
  }

  // One check with its log captured.
  Result<bool> Check(const Manager& manager, std::string& log) {
    ::testing::internal::CaptureStderr();
    Result<bool> updated = CheckAndUpdateIn(manager, dir_.path);
    log = ::testing::internal::GetCapturedStderr();
    return updated;
  }

  testing::ReleaseServer server_;
  Client client_;
  fs::TestTempDir dir_;
};

TEST_F(UpToDate, UpToDateStartWritesNothing) {
  const std::string name = Unique();
  const std::string zip = Serve(name, "new");
  const Manager manager = Release(name);
  std::string log;
  const Result<bool> first = Check(manager, log);
  ASSERT_TRUE(first && *first) << log;
  EXPECT_NE(log.find(" update installed: v0.2.0\n"), std::string::npos) << log;
  const std::optional<InstalledRelease> record = ReadInstalled(install::LayoutOf(dir_.path));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->tag, "v0.2.0");
  ASSERT_EQ(record->files.size(), 1u);
  EXPECT_EQ(record->files[0].path, "quorvel.exe");

  const std::map<std::string, std::string> before = Snapshot(dir_.path);
  for (int start = 2; start <= 3; ++start) {
    const Result<bool> again = Check(manager, log);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_FALSE(*again) << "start " << start;
    EXPECT_EQ(log, "") << "start " << start;
    EXPECT_EQ(Snapshot(dir_.path), before) << "start " << start;
  }
  // Each later start still asked, conditionally, and got no body.
  EXPECT_EQ(Downloads(name), (std::vector<std::string>{"200 " + std::to_string(zip.size()),
                                                       "304 0", "304 0"}));
}

// What makes a start with the recorded tag install again, and what it installs.
TEST_F(UpToDate, InstallsAgainWhenTheRecordNoLongerHolds) {
  struct Case {
    const char* name;
    void (*change)(UpToDate& t, const fs::TestTempDir& dir, const std::string& name);
    const char* installed;    // quorvel.exe afterwards
    const char* lastRequest;  // the status of the second start's download
  };
  const std::vector<Case> cases = {
      {"installed file changed",
       [](UpToDate&, const fs::TestTempDir& dir, const std::string&) {
         WriteTestFile(dir / "quorvel.exe", "patched by someone");
       },
       "new", "304"},
      // The record shows that this directory had it: put back, unlike in a directory that never
      // had one.
      {"installed file deleted",
       [](UpToDate&, const fs::TestTempDir& dir, const std::string&) {
         ASSERT_TRUE(fs::Remove(dir / "quorvel.exe"));
       },
       "new", "304"},
      {"asset published again under the same tag",
       [](UpToDate& t, const fs::TestTempDir&, const std::string& name) {
         t.Serve(name, "rebuilt");
       },
       "rebuilt", "200"},
      {"torn record",
       [](UpToDate&, const fs::TestTempDir& dir, const std::string&) {
         const std::string text = ReadTestFile(install::LayoutOf(dir.path).installed).value_or("");
         WriteTestFile(install::LayoutOf(dir.path).installed, text.substr(0, text.size() - 2));
       },
       "new", "304"},
      {"foreign record",
       [](UpToDate&, const fs::TestTempDir& dir, const std::string&) {
         WriteTestFile(install::LayoutOf(dir.path).installed, "tag=v0.2.0\n");
       },
       "new", "304"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string variant = "-";
    variant += std::to_string(&c - cases.data());  // not "-" + ...: GCC 12 warns (-Wrestrict)
    const std::string name = Unique(variant);
    Serve(name, "new");
    const Manager manager = Release(name);
    ASSERT_TRUE(fs::RemoveTree(dir_.path));
    ASSERT_TRUE(fs::MkdirAll(dir_.path));
    WriteTestFile(dir_ / "quorvel.exe", "old");
    std::string log;
    ASSERT_TRUE(Check(manager, log));
    c.change(*this, dir_, name);

    const Result<bool> second = Check(manager, log);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_TRUE(*second);
    EXPECT_NE(log.find(" update available: v0.1.1 -> v0.2.0\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" update installed: v0.2.0\n"), std::string::npos) << log;
    EXPECT_EQ(ReadTestFile(dir_ / "quorvel.exe"), c.installed);
    const std::vector<std::string> downloads = Downloads(name);
    ASSERT_EQ(downloads.size(), 2u);
    EXPECT_TRUE(downloads[1].starts_with(c.lastRequest)) << downloads[1];
    // The record is written again and holds once more: the next start is up to date.
    const Result<bool> third = Check(manager, log);
    ASSERT_TRUE(third) << third.error().message;
    EXPECT_FALSE(*third);
    EXPECT_EQ(log, "");
  }
}

// Without validators (or with ones that would not show a change) a record cannot make a
// conditional request: every start installs again, as without a record.
TEST_F(UpToDate, NoValidatorsNoUpToDateStart) {
  const std::string name = Unique();
  Serve(name, "new");
  const Manager manager = Release(name, "v0.2.0", "files/");
  for (int start = 1; start <= 2; ++start) {
    std::string log;
    const Result<bool> updated = Check(manager, log);
    ASSERT_TRUE(updated) << updated.error().message;
    EXPECT_TRUE(*updated) << "start " << start;
  }
}

// After an install, the staging directory of the release installed before goes; the current one
// stays, and a directory under update that no install used is left alone.
TEST_F(UpToDate, OlderStagingDirectoryRemoved) {
  const std::string name = Unique();
  Serve(name, "new");
  ASSERT_TRUE(fs::MkdirAll(dir_ / "update\\mine"));
  WriteTestFile(dir_ / "update\\mine\\keep.txt", "not the launcher's");
  std::string log;
  ASSERT_TRUE(Check(Release(name, "v0.2.0"), log));
  ASSERT_TRUE(ReadTestFile(dir_ / "update\\v0.2.0\\quorvel.exe"));
  Serve(name, "newer");
  const Result<bool> next = Check(Release(name, "v0.3.0"), log);
  ASSERT_TRUE(next && *next) << log;
  EXPECT_FALSE(stdfs::exists(fs::PathFromUtf8(dir_ / "update\\v0.2.0")));
  EXPECT_EQ(ReadTestFile(dir_ / "update\\v0.3.0\\quorvel.exe"), "newer");
  EXPECT_EQ(ReadTestFile(dir_ / "update\\mine\\keep.txt"), "not the launcher's");
  EXPECT_EQ(ReadInstalled(install::LayoutOf(dir_.path))->tag, "v0.3.0");
}

}  // namespace
}  // namespace quorvel::update
