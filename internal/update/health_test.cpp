// The failed-release record, and the rollback of a release whose application did not start, in
// both install scopes against the test server. The same on the host and under Wine.
#include "internal/install/layout.h"
#include "internal/update/health.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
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

FailedRelease Sample() {
  return {.tag = "v0.2.0",
          .url = "https://example.test/o/r/releases/download/v0.2.0/a.zip",
          .sha256 = std::string(64, 'a'),
          .reason = "%1 is not a valid Win32 application."};
}

bool operator==(const FailedRelease& a, const FailedRelease& b) {
  return a.tag == b.tag && a.url == b.url && a.sha256 == b.sha256 && a.reason == b.reason;
}

// Every file and folder below root ("name/" for a folder), with the files' content.
Files Tree(const std::string& root) {
  Files files;
  const stdfs::path base = fs::PathFromUtf8(root);
  for (const auto& entry : stdfs::recursive_directory_iterator(base)) {
    const std::string name =
        fs::Utf8FromPath(entry.path().lexically_relative(base).generic_u8string());
    files[entry.is_directory() ? name + "/" : name] =
        entry.is_directory() ? ""
                             : fs::ReadTestFile(fs::Utf8FromPath(entry.path())).value_or("?");
  }
  return files;
}

// A record cut short anywhere is none.
TEST(FailedRecord, WrittenAsReadAndEveryCutIsNone) {
  const Result<std::string> text = FormatFailedRelease(Sample());
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text,
            "quorvel failed release 1\nv0.2.0\n"
            "https://example.test/o/r/releases/download/v0.2.0/a.zip\n" +
                std::string(64, 'a') + "\n%1 is not a valid Win32 application.\nend\n");
  const std::optional<FailedRelease> read = ParseFailedRelease(*text);
  ASSERT_TRUE(read);
  EXPECT_TRUE(*read == Sample());
  for (std::size_t n = 0; n < text->size(); ++n) {
    EXPECT_FALSE(ParseFailedRelease(text->substr(0, n))) << "cut after " << n << " bytes";
  }
}

// One rule for the writer and the reader: the reason's control characters are written as
// blanks; any other field with one is neither written nor read. The reader takes exactly what
// the writer writes.
TEST(FailedRecord, WriterAndReaderKeepOneRule) {
  struct Case {
    const char* name;
    void (*change)(FailedRelease&);
    std::optional<std::string> reasonRead;  // nothing: the writer refuses it
  };
  const Case cases[] = {
      {"line breaks in the reason", [](FailedRelease& r) { r.reason = "bad\r\nimage\n"; },
       "bad  image "},
      {"other control characters in the reason",
       [](FailedRelease& r) { r.reason = "\tcode\x01 1\x7F"; }, " code  1 "},
      {"an empty reason", [](FailedRelease& r) { r.reason.clear(); }, ""},
      {"UTF-8 in the reason", [](FailedRelease& r) { r.reason = "Zugriff \xE2\x80\x93 nein"; },
       "Zugriff \xE2\x80\x93 nein"},
      {"a tab in the tag", [](FailedRelease& r) { r.tag += '\t'; }, std::nullopt},
      {"a carriage return in the URL", [](FailedRelease& r) { r.url += '\r'; }, std::nullopt},
      {"a line break in the URL", [](FailedRelease& r) { r.url.insert(8, "\n"); }, std::nullopt},
      {"DEL in the digest", [](FailedRelease& r) { r.sha256[3] = '\x7F'; }, std::nullopt},
      {"longer than the reader reads", [](FailedRelease& r) { r.url.append(64 * 1024, 'u'); },
       std::nullopt},
  };
  for (const Case& c : cases) {
    FailedRelease record = Sample();
    c.change(record);
    const Result<std::string> text = FormatFailedRelease(record);
    // The same fields as the writer would put them, without its blanks: what the reader gets of
    // a record written by hand (or by an older writer).
    const std::string raw = "quorvel failed release 1\n" + record.tag + "\n" + record.url + "\n" +
                            record.sha256 + "\n" + record.reason + "\nend\n";
    if (!c.reasonRead) {
      EXPECT_FALSE(text) << c.name;
      EXPECT_FALSE(ParseFailedRelease(raw)) << c.name;
      continue;
    }
    ASSERT_TRUE(text) << c.name << ": " << text.error().message;
    const std::optional<FailedRelease> read = ParseFailedRelease(*text);
    ASSERT_TRUE(read) << c.name;
    FailedRelease expected = record;
    expected.reason = *c.reasonRead;
    EXPECT_TRUE(*read == expected) << c.name << ": " << read->reason;
    EXPECT_EQ(ParseFailedRelease(raw).has_value(), raw == *text) << c.name;
  }

  const std::string good = FormatFailedRelease(Sample()).value();
  const std::string_view foreign[] = {
      "quorvel failed release 2\nv0.2.0\nu\nd\nr\nend\n",
      "quorvel failed release 1\nv0.2.0\nu\nd\nend\n",          // no reason
      "quorvel failed release 1\nv0.2.0\nu\nd\nr\nmore\nend\n",  // a line too many
      "quorvel failed release 1\r\nv0.2.0\r\nu\r\nd\r\nr\r\nend\r\n",
  };
  for (const std::string_view text : foreign) {
    EXPECT_FALSE(ParseFailedRelease(text)) << ::testing::PrintToString(std::string(text));
  }
  EXPECT_FALSE(ParseFailedRelease(good + "end\n")) << "text after the last line";
}

// A record's tag names the folder the rollback removes: only a staging folder of one name in
// D\update goes, never a file there or anything outside it.
TEST(RollBack, RemovesOnlyTheStagingFolderOfTheRecordsTag) {
  struct Case {
    const char* name;
    std::string tag;
    std::string folder;  // relative to D: what the tag would name as D\update\TAG
    bool removed;
  };
  const Case cases[] = {
      {"a staging folder", "v0.2.0", "update\\v0.2.0", true},
      {"the log file", "launcher.log", "update\\launcher.log", false},
      {"a path out of update", "..\\outside", "outside", false},
      {"the update folder itself", ".", "update", false},
  };
  for (const Case& c : cases) {
    fs::TestTempDir dir;
    fs::WriteTestFile(dir / kAppExeName, "new");
    fs::WriteTestFile(dir / (std::string(kAppExeName) + ".bak"), "old");
    if (c.tag == "launcher.log") {
      fs::WriteTestFile(dir / c.folder, "log lines");
    } else {
      fs::WriteTestFile(dir / (c.folder + "\\quorvel.zip"), "archive");
    }
    fs::WriteTestFile(dir / "update\\v0.1.0\\quorvel.zip", "an earlier release's");
    InstalledRelease record{.tag = c.tag, .url = "https://example.test/a.zip",
                            .archiveSHA256 = std::string(64, 'c'), .scope = install::InstallScope::Exe,
                            .files = {{.path = std::string(kAppExeName),
                                       .sha256 = std::string(64, 'd'),
                                       .identity = fs::IdentityOf(dir / kAppExeName).value()}}};
    ASSERT_TRUE(WriteInstalled(install::LayoutOf(dir.path), record)) << c.name;
    Files before = Tree(dir.path);

    ::testing::internal::CaptureStderr();
    const Status back = RollBack(install::LayoutOf(dir.path), InstallScope::Exe, "bad image");
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(back) << c.name << ": " << back.error().message;
    EXPECT_NE(log.find("release " + c.tag + " did not start (bad image); the previous " +
                       std::string(kAppExeName) + " is back"),
              std::string::npos)
        << c.name << ": " << log;

    // What the rollback itself changes; everything else stays as it was.
    Files after = before;
    after[std::string(kAppExeName)] = "old";
    after.erase(std::string(kAppExeName) + ".bak");
    after.erase("update/.installed");
    after["update/.failed"] = FormatFailedRelease({.tag = c.tag, .url = record.url,
                                                   .sha256 = record.archiveSHA256,
                                                   .reason = "bad image"})
                                  .value();
    if (c.removed) {
      const std::string folder = fs::Utf8FromPath(fs::PathFromUtf8(c.folder).generic_u8string());
      std::erase_if(after, [&](const auto& entry) { return entry.first.starts_with(folder); });
    }
    EXPECT_EQ(Tree(dir.path), after) << c.name;
  }
}

// Against the test server: a release installed with what a rollback needs kept.
class RollBackAfterInstall : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(testing::StartAgainstServer(QUORVEL_TEST_SERVER_DIR, server_, client_, dir_));
  }

  // Serves tag with the given entries on the validated route, under a name of this test's own.
  Manager Release(const std::string& tag, const std::vector<testing::ZipEntry>& entries,
                  const std::string& variant) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string("health-") + info->name() + variant;
    const std::string zip = server_.FilesDir() + "/" + name;
    fs::WriteTestFile(zip, testing::WriteZip(entries));
    stdfs::last_write_time(fs::PathFromUtf8(zip),
                           stdfs::file_time_type::clock::now() - std::chrono::seconds(60));
    stdfs::create_directories(fs::PathFromUtf8(server_.FilesDir() + "/repos/health"));
    fs::WriteTestFile(server_.FilesDir() + "/repos/health/" + name + ".json",
                      R"({"tag_name":")" + tag + R"(","assets":[{"name":"quorvel-windows.zip",)"
                      R"("browser_download_url":"{{BASE}}/attachment/)" + name + R"("}]})");
    return Manager{.Client = &client_, .OwnerRepo = "health/" + name,
                   .AssetName = "quorvel-windows.zip", .CurrentLabel = "v0.1.1"};
  }

  testing::ReleaseServer server_;
  Client client_;
  fs::TestTempDir dir_;
};

// In either scope the previous application comes back, the release is remembered as failed and
// its staging folder (its archive and unpacked files) goes; the record of the failure stays, and
// the next offer of the same archive is refused. A second rollback finds nothing kept and changes
// nothing.
TEST_F(RollBackAfterInstall, PreviousReleaseBackAndTheFailedOnesStagingGone) {
  for (const InstallScope scope : {InstallScope::Exe, InstallScope::Release}) {
    const bool whole = scope == InstallScope::Release;
    SCOPED_TRACE(whole ? "release scope" : "exe scope");
    fs::TestTempDir dir;
    fs::WriteTestFile(dir / kAppExeName, "old");
    fs::WriteTestFile(dir / "user.ini", "mine");
    Manager manager = Release("v0.2.0",
                              {{.name = std::string(kAppExeName), .data = "new", .method = 8},
                               {.name = "lib/x.dll", .data = "x"}},
                              whole ? "-release" : "-exe");
    manager.scope = scope;
    manager.keepPrevious = true;
    ::testing::internal::CaptureStderr();
    const Result<bool> installed = CheckAndUpdateIn(manager, dir.path);
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(installed) << installed.error().message;
    ASSERT_TRUE(*installed);
    const std::string staging = dir / "update\\v0.2.0";
    ASSERT_TRUE(stdfs::is_directory(fs::PathFromUtf8(staging)));
    const std::optional<InstalledRelease> record = ReadInstalled(install::LayoutOf(dir.path));
    ASSERT_TRUE(record);

    ::testing::internal::CaptureStderr();
    const Status back = RollBack(install::LayoutOf(dir.path), scope, "bad image\r\n");
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(fs::ReadTestFile(dir / kAppExeName), "old");
    EXPECT_EQ(fs::ReadTestFile(dir / "user.ini"), "mine");
    EXPECT_FALSE(stdfs::exists(fs::PathFromUtf8(dir / "lib"))) << "the release's folder stayed";
    EXPECT_FALSE(stdfs::exists(fs::PathFromUtf8(staging))) << "the staging folder stayed";
    const std::optional<std::string> text = fs::ReadTestFile(install::LayoutOf(dir.path).failed);
    ASSERT_TRUE(text) << "no failed-release record";
    const std::optional<FailedRelease> failed = ParseFailedRelease(*text);
    ASSERT_TRUE(failed) << *text;
    EXPECT_TRUE(*failed == (FailedRelease{.tag = "v0.2.0", .url = record->url,
                                          .sha256 = record->archiveSHA256,
                                          .reason = "bad image  "}))
        << *text;

    const Files rolledBack = Tree(dir.path);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(RollBack(install::LayoutOf(dir.path), scope, "again"));
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Tree(dir.path), rolledBack);

    ::testing::internal::CaptureStderr();
    const Result<bool> again = CheckAndUpdateIn(manager, dir.path);
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message,
              "release v0.2.0 did not start here before (bad image  ); it is not installed "
              "again until the server offers another tag or archive");
    EXPECT_EQ(fs::ReadTestFile(dir / kAppExeName), "old");
  }
}

}  // namespace
}  // namespace quorvel::update
