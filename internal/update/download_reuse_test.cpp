// Repeated starts against a server that offers validators and ranges (testing/release_server.py):
// what a start sends, what the server has to send back, and what ends up staged and installed.
// The same on the host (libcurl) and under Wine (WinHTTP).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "internal/install/layout.h"
#include "internal/common/ascii.h"
#include "internal/https/client.h"
#include "internal/update/download_record.h"
#include "internal/update/manager.h"
#include "testing/release_server_env.h"
#include "testing/release_server_fixture.h"
#include "testing/test_temp_dir.h"
#include "testing/zipwriter.h"

namespace quorvel::update {
namespace {

using fs::ReadTestFile;
using fs::WriteTestFile;
using testing::RouteSegment;

// One request as the server logged it.
struct Request {
  std::string route;
  int status = 0;
  std::uint64_t bodyBytes = 0;
  std::map<std::string, std::string> fields;  // If-None-Match, If-Modified-Since, Range, If-Range

  bool Has(const std::string& field) const { return fields.count(field) != 0; }
};

// Archives compared without printing them: sizes and the first byte that differs.
::testing::AssertionResult SameBytes(const std::optional<std::string>& got, const std::string& want) {
  if (!got) return ::testing::AssertionFailure() << "file missing";
  if (*got == want) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < got->size() && at < want.size() && (*got)[at] == want[at]) ++at;
  return ::testing::AssertionFailure() << got->size() << " bytes instead of " << want.size()
                                       << ", first difference at byte " << at;
}

// A release v0.2.0 whose archive is served under a name of this test's own (tests run in
// parallel against one server), from the route the test chooses.
class DownloadReuse : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(testing::StartAgainstServer(QUORVEL_TEST_SERVER_DIR, server_, client_, dir_));
  }

  // A name for this test (and case), also the archive's file name on the server.
  static std::string Unique(const std::string& variant) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("reuse-") + info->name() + "-" + variant;
  }

  // Row index of a table of cases: its install directory dir gets the old application, and the
  // row its own name.
  static std::string StartCase(const fs::TestTempDir& dir, std::ptrdiff_t index) {
    WriteTestFile(dir / "quorvel.exe", "old");
    return Unique(std::to_string(index));
  }

  // Serves an archive holding quorvel.exe with exeContent and a stored entry large enough that a
  // cut transfer has a first part worth resuming. Its modification time is a minute back, as for
  // a release published a while before the start; fresh: half a minute ahead, so that the server
  // sends it within the second of its Last-Modified however slow the start is.
  std::string Serve(const std::string& name, const std::string& exeContent, bool fresh = false) {
    std::string filler(256 * 1024, '\0');
    for (std::size_t i = 0; i < filler.size(); ++i) {
      filler[i] = char((i * 131 + exeContent.size()) & 0xFF);
    }
    const std::vector<testing::ZipEntry> entries = {{.name = "quorvel.exe", .data = exeContent},
                                                    {.name = "data.bin", .data = filler}};
    const std::string zip = testing::WriteZip(entries);
    const std::string path = server_.FilesDir() + "/" + name;
    WriteTestFile(path, zip);
    using namespace std::chrono_literals;
    std::filesystem::last_write_time(
        fs::PathFromUtf8(path), std::filesystem::file_time_type::clock::now() + (fresh ? 30s : -60s));
    return zip;
  }

  // The latest release of repository reuse/NAME names the asset at route (a path on the server).
  Manager Release(const std::string& name, const std::string& route,
                  const std::string& tag = "v0.2.0") {
    std::filesystem::create_directories(fs::PathFromUtf8(server_.FilesDir() + "/repos/reuse"));
    WriteTestFile(server_.FilesDir() + "/repos/reuse/" + name + ".json",
                  R"({"tag_name":")" + tag + R"(","assets":[{"name":"quorvel-windows.zip",)"
                  R"("browser_download_url":"{{BASE}}/)" + route + R"("}]})");
    return Manager{.Client = &client_, .OwnerRepo = "reuse/" + name,
                   .AssetName = "quorvel-windows.zip", .CurrentLabel = "v0.1.1"};
  }

  // A GET of path on the test server, its body as text.
  std::string Fetch(const std::string& path) { return testing::FetchFromServer(server_, path); }

  // Every request the server has seen for the file name so far.
  std::vector<Request> Log(const std::string& name) {
    std::vector<Request> requests;
    for (const std::string& line : testing::DownloadLog(server_, name)) {
      Request r;
      std::istringstream words(line);
      words >> r.route >> r.status >> r.bodyBytes;
      // Fields are " Name=value" up to the next " Name=" of the four the server logs.
      std::string rest;
      std::getline(words, rest);
      for (const char* field : {"If-None-Match", "If-Modified-Since", "Range", "If-Range"}) {
        const std::string key = std::string(" ") + field + "=";
        const std::size_t at = rest.find(key);
        if (at == std::string::npos) continue;
        std::size_t end = rest.size();
        for (const char* other : {" If-None-Match=", " If-Modified-Since=", " Range=", " If-Range="}) {
          const std::size_t next = rest.find(other, at + key.size());
          if (next != std::string::npos && next < end) end = next;
        }
        r.fields[field] = rest.substr(at + key.size(), end - at - key.size());
      }
      requests.push_back(r);
    }
    return requests;
  }

  // The requests made since the log had `before` entries.
  std::vector<Request> LogSince(const std::string& name, std::size_t before) {
    std::vector<Request> all = Log(name);
    return std::vector<Request>(all.begin() + std::min(before, all.size()), all.end());
  }

  // The next transfer of name is answered through the given wrappers ("cut/50", ...).
  void Arm(const std::string& name, const std::string& wrappers) {
    EXPECT_EQ(Fetch("/arm/" + name + "/" + RouteSegment(wrappers)), "armed\n");
  }

  std::string Staged() const {
    return ReadTestFile(dir_ / "update\\v0.2.0\\quorvel-windows.zip").value_or("<missing>");
  }
  std::string Installed() const { return ReadTestFile(dir_ / "quorvel.exe").value_or("<missing>"); }

  testing::ReleaseServer server_;
  Client client_;
  fs::TestTempDir dir_;
};

// The second start sends the validator of the first one on every hop and gets no body back; the
// update goes on as after a 200.
TEST_F(DownloadReuse, NotModifiedKeepsTheStagedArchive) {
  struct Case {
    const char* name;
    std::string route;  // before the file name
    std::vector<std::string> hops;
    const char* field;
  };
  const std::vector<Case> cases = {
      {"direct", "attachment/", {"attachment"}, "If-None-Match"},
      {"behind a 303 to storage", "serve-direct/", {"serve-direct", "blob"}, "If-None-Match"},
      {"Last-Modified only", "no-etag/attachment/", {"attachment"}, "If-Modified-Since"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::TestTempDir dir;
    const std::string name = StartCase(dir, &c - cases.data());
    const std::string zip = Serve(name, "new");
    const Manager manager = Release(name, c.route + name);

    Result<bool> first = CheckAndUpdateIn(manager, dir.path);
    ASSERT_TRUE(first) << first.error().message;
    const std::vector<Request> firstLog = Log(name);
    ASSERT_EQ(firstLog.size(), c.hops.size());
    EXPECT_EQ(firstLog.back().status, 200);
    EXPECT_EQ(firstLog.back().bodyBytes, zip.size());
    ASSERT_TRUE(ReadDownloadRecord(install::LayoutOf(dir.path).download)) << "no record after the first start";

    WriteTestFile(dir / "quorvel.exe", "old");
    ::testing::internal::CaptureStderr();
    Result<bool> second = CheckAndUpdateIn(manager, dir.path);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_TRUE(*second);
    EXPECT_NE(log.find("update available: v0.1.1 -> v0.2.0"), std::string::npos) << log;
    const std::vector<Request> again = LogSince(name, firstLog.size());
    ASSERT_EQ(again.size(), c.hops.size());
    for (std::size_t i = 0; i < again.size(); ++i) {
      EXPECT_EQ(again[i].route, c.hops[i]);
      EXPECT_TRUE(again[i].Has(c.field)) << "hop " << i << " without " << c.field;
    }
    EXPECT_EQ(again.back().status, 304);
    EXPECT_EQ(again.back().bodyBytes, 0u);
    EXPECT_TRUE(SameBytes(ReadTestFile(dir / "update\\v0.2.0\\quorvel-windows.zip"), zip));
    EXPECT_EQ(ReadTestFile(dir / "quorvel.exe"), "new");
    EXPECT_TRUE(ReadDownloadRecord(install::LayoutOf(dir.path).download)) << "no record after the 304";
  }
}

// Whatever makes the held copy unusable, the next start downloads the whole archive and installs
// what the server serves now.
TEST_F(DownloadReuse, WholeDownloadWhenTheHeldCopyCannotBeUsed) {
  struct Case {
    const char* name;
    bool conditional;  // the second request still carries If-None-Match
    void (*change)(DownloadReuse& t, const std::string& name, const fs::TestTempDir& installDir);
  };
  const std::vector<Case> cases = {
      {"validator no longer matches", true,
       [](DownloadReuse& t, const std::string& name, const fs::TestTempDir&) {
         t.Serve(name, "newer");
       }},
      {"staged archive changed since", false,
       [](DownloadReuse&, const std::string&, const fs::TestTempDir& dir) {
         const std::string path = dir / "update\\v0.2.0\\quorvel-windows.zip";
         std::string content = ReadTestFile(path).value_or("");
         content[content.size() / 2] ^= 1;
         WriteTestFile(path, content);
       }},
      {"torn record", false,
       [](DownloadReuse&, const std::string&, const fs::TestTempDir& dir) {
         const std::string text = ReadTestFile(install::LayoutOf(dir.path).download).value_or("");
         WriteTestFile(install::LayoutOf(dir.path).download, text.substr(0, text.size() - 6));
       }},
      {"record of another URL", false,
       [](DownloadReuse&, const std::string&, const fs::TestTempDir& dir) {
         std::optional<DownloadRecord> record = ReadDownloadRecord(install::LayoutOf(dir.path).download);
         ASSERT_TRUE(record);
         record->url += "?other";
         ASSERT_TRUE(WriteDownloadRecord(install::LayoutOf(dir.path).download, *record));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::TestTempDir dir;
    const std::string name = StartCase(dir, &c - cases.data());
    Serve(name, "new");
    const Manager manager = Release(name, "attachment/" + name);
    ASSERT_TRUE(CheckAndUpdateIn(manager, dir.path));
    c.change(*this, name, dir);
    // The installed file changed too: the release is installed again, from the staged copy
    // where it can be used (with every installed file intact the start would be up to date).
    WriteTestFile(dir / "quorvel.exe", "old");
    const std::string served = ReadTestFile(server_.FilesDir() + "/" + name).value_or("");
    const std::string exe = c.conditional ? "newer" : "new";

    Result<bool> second = CheckAndUpdateIn(manager, dir.path);
    ASSERT_TRUE(second) << second.error().message;
    const std::vector<Request> again = LogSince(name, 1);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].Has("If-None-Match"), c.conditional);
    EXPECT_EQ(again[0].status, 200);
    EXPECT_EQ(again[0].bodyBytes, served.size());
    EXPECT_TRUE(SameBytes(ReadTestFile(dir / "update\\v0.2.0\\quorvel-windows.zip"), served));
    EXPECT_EQ(ReadTestFile(dir / "quorvel.exe"), exe);
  }
}

// A file modified within the second the server sent it (here: modified "later", as with a clock
// ahead) might change again under the same validators (an ETag made from the time in seconds and
// the size): it is not recorded, and the next start downloads it whole.
TEST_F(DownloadReuse, FileModifiedJustBeforeTheDownloadIsNotRecorded) {
  const std::string name = Unique("fresh");
  const std::string zip = Serve(name, "new", /*fresh=*/true);
  const Manager manager = Release(name, "attachment/" + name);
  ASSERT_TRUE(CheckAndUpdateIn(manager, dir_.path));
  EXPECT_FALSE(ReadDownloadRecord(install::LayoutOf(dir_.path).download));
  ASSERT_TRUE(CheckAndUpdateIn(manager, dir_.path));
  const std::vector<Request> log = Log(name);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_FALSE(log[1].Has("If-None-Match"));
  EXPECT_EQ(log[1].status, 200);
  EXPECT_EQ(log[1].bodyBytes, zip.size());
}

// A tag that takes the record's name (no git tag can) is not staged over it.
TEST_F(DownloadReuse, TagOfTheRecordsNameLeavesTheRecordAlone) {
  const std::string name = Unique("tag");
  Serve(name, "new");
  ASSERT_TRUE(CheckAndUpdateIn(Release(name, "attachment/" + name), dir_.path));
  const std::optional<std::string> record = ReadTestFile(install::LayoutOf(dir_.path).download);
  ASSERT_TRUE(record && ParseDownloadRecord(*record));

  Result<bool> odd = CheckAndUpdateIn(Release(name, "attachment/" + name, ".download"), dir_.path);
  EXPECT_FALSE(odd);
  EXPECT_EQ(ReadTestFile(install::LayoutOf(dir_.path).download), record);
  EXPECT_EQ(Installed(), "new");
}

// A transfer cut at half: the next start asks for the rest only and ends with the whole archive,
// byte for byte.
TEST_F(DownloadReuse, ResumesACutTransfer) {
  const std::string name = Unique("cut");
  const std::string zip = Serve(name, "new");
  const Manager manager = Release(name, "attachment/" + name);
  Arm(name, "cut/50");

  Result<bool> cut = CheckAndUpdateIn(manager, dir_.path);
  ASSERT_FALSE(cut);
  const std::string part = Staged();
  ASSERT_EQ(part.size(), zip.size() / 2);
  ASSERT_TRUE(SameBytes(part, zip.substr(0, part.size())));
  std::optional<DownloadRecord> record = ReadDownloadRecord(install::LayoutOf(dir_.path).download);
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->whole);
  EXPECT_EQ(record->size, part.size());

  Result<bool> resumed = CheckAndUpdateIn(manager, dir_.path);
  ASSERT_TRUE(resumed) << resumed.error().message;
  const std::vector<Request> log = Log(name);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].fields.at("Range"), "bytes=" + std::to_string(part.size()) + "-");
  EXPECT_EQ(log[1].fields.at("If-Range"), record->etag);
  EXPECT_EQ(log[1].status, 206);
  EXPECT_EQ(log[1].bodyBytes, zip.size() - part.size());
  EXPECT_TRUE(SameBytes(Staged(), zip));
  EXPECT_EQ(Installed(), "new");
  // And it is the whole archive the next start holds.
  std::optional<DownloadRecord> whole = ReadDownloadRecord(install::LayoutOf(dir_.path).download);
  ASSERT_TRUE(whole);
  EXPECT_TRUE(whole->whole);
  EXPECT_EQ(whole->size, zip.size());
}

// After a cut, what the next start asks for and gets when the resume cannot go on; never is a
// mix of two files unpacked.
TEST_F(DownloadReuse, ResumeRefused) {
  struct Case {
    const char* name;
    const char* route;  // before the file name
    bool changeOnServer;
    const char* armForResume;  // wrappers for the second start's request, or ""
    bool rangeAsked;
    int status;
    bool secondSucceeds;
  };
  const std::vector<Case> cases = {
      {"file changed on the server: 200 replaces", "attachment/", true, "", true, 200, true},
      {"weak ETag: no resume", "weak/attachment/", false, "", false, 200, true},
      {"206 at another offset: refused", "attachment/", false, "range-from/7", true, 206, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::TestTempDir dir;
    const std::string name = StartCase(dir, &c - cases.data());
    Serve(name, "new");
    const Manager manager = Release(name, c.route + name);
    Arm(name, "cut/50");
    ASSERT_FALSE(CheckAndUpdateIn(manager, dir.path));
    const std::string part = ReadTestFile(dir / "update\\v0.2.0\\quorvel-windows.zip").value_or("");
    if (c.changeOnServer) Serve(name, "newer");
    if (*c.armForResume) Arm(name, c.armForResume);
    const std::string served = ReadTestFile(server_.FilesDir() + "/" + name).value_or("");

    Result<bool> second = CheckAndUpdateIn(manager, dir.path);
    std::vector<Request> log = LogSince(name, 1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].Has("Range"), c.rangeAsked);
    EXPECT_EQ(log[0].status, c.status);
    if (c.secondSucceeds) {
      ASSERT_TRUE(second) << second.error().message;
      EXPECT_EQ(log[0].bodyBytes, served.size());
      EXPECT_TRUE(SameBytes(ReadTestFile(dir / "update\\v0.2.0\\quorvel-windows.zip"), served));
      EXPECT_EQ(ReadTestFile(dir / "quorvel.exe"), c.changeOnServer ? "newer" : "new");
      continue;
    }
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "download failed: 206 Partial Content");
    EXPECT_TRUE(SameBytes(ReadTestFile(dir / "update\\v0.2.0\\quorvel-windows.zip"), part));
    EXPECT_FALSE(ReadTestFile(dir / "update\\v0.2.0\\quorvel.exe")) << "something was unpacked";
    EXPECT_EQ(ReadTestFile(dir / "quorvel.exe"), "old");

    // The start after that downloads the whole file.
    Result<bool> third = CheckAndUpdateIn(manager, dir.path);
    ASSERT_TRUE(third) << third.error().message;
    log = LogSince(name, 2);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_FALSE(log[0].Has("Range"));
    EXPECT_EQ(log[0].status, 200);
    EXPECT_TRUE(SameBytes(ReadTestFile(dir / "update\\v0.2.0\\quorvel-windows.zip"), served));
    EXPECT_EQ(ReadTestFile(dir / "quorvel.exe"), "new");
  }
}

// A 304 or 206 that names another validator than the one asked for is about a file the server
// no longer has: the held copy is dropped, the whole archive asked for at once, and what the
// server has now is installed.
TEST_F(DownloadReuse, AnswersForAnotherFileAreNotTaken) {
  struct Case {
    const char* name;
    const char* cutFirst;     // wrappers of the first start's transfer, or ""
    bool changeOnServer;      // the file changes before the second start
    const char* armAnswer;    // wrappers of the second start's first answer
    int firstStatus;          // of that answer
    const char* exe;          // installed at the end
  };
  const std::vector<Case> cases = {
      {"304 with another ETag", "", true, "stale-304", 304, "newer"},
      {"206 with another ETag", "cut/50", true, "ignore-if-range", 206, "newer"},
      {"206 without ETag", "cut/50", false, "no-etag/ignore-if-range", 206, "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::TestTempDir dir;
    const std::string name = StartCase(dir, &c - cases.data());
    Serve(name, "new");
    const Manager manager = Release(name, "attachment/" + name);
    if (*c.cutFirst) Arm(name, c.cutFirst);
    (void)CheckAndUpdateIn(manager, dir.path);
    ASSERT_TRUE(ReadDownloadRecord(install::LayoutOf(dir.path).download)) << "nothing held after the first start";
    if (c.changeOnServer) Serve(name, "newer");
    Arm(name, c.armAnswer);
    const std::string served = ReadTestFile(server_.FilesDir() + "/" + name).value_or("");

    Result<bool> second = CheckAndUpdateIn(manager, dir.path);
    ASSERT_TRUE(second) << second.error().message;
    const std::vector<Request> log = LogSince(name, 1);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].status, c.firstStatus);
    EXPECT_FALSE(log[1].Has("If-None-Match") || log[1].Has("Range") || log[1].Has("If-Range"));
    EXPECT_EQ(log[1].status, 200);
    EXPECT_EQ(log[1].bodyBytes, served.size());
    EXPECT_TRUE(SameBytes(ReadTestFile(dir / "update\\v0.2.0\\quorvel-windows.zip"), served));
    EXPECT_EQ(ReadTestFile(dir / "quorvel.exe"), c.exe);
  }
}

// The record names its staging file as the path rules compare it: the same folder reached with
// another letter case of its drive or names (a shortcut beside a console) still holds the archive.
TEST_F(DownloadReuse, RecordedFileComparesByThePathRules) {
  const std::string name = Unique("case");
  const std::string zip = Serve(name, "new");
  const Manager manager = Release(name, "attachment/" + name);
  ASSERT_TRUE(CheckAndUpdateIn(manager, dir_.path));
  std::optional<DownloadRecord> record = ReadDownloadRecord(install::LayoutOf(dir_.path).download);
  ASSERT_TRUE(record);
  // Every letter in upper case but the drive's, which goes to lower case.
  for (char& ch : record->file) ch = ascii::ToUpper(ch);
  if (record->file.size() > 1 && record->file[1] == ':') record->file[0] = ascii::ToLower(record->file[0]);
  ASSERT_NE(record->file, dir_ / "update\\v0.2.0\\quorvel-windows.zip");
  ASSERT_TRUE(WriteDownloadRecord(install::LayoutOf(dir_.path).download, *record));
  ASSERT_TRUE(CheckAndUpdateIn(manager, dir_.path));
  const std::vector<Request> log = LogSince(name, 1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].Has("If-None-Match"));
  EXPECT_EQ(log[0].status, 304);
}

// A download of more than a second writes nothing but the log line when standard error is a
// file (here: captured into one).
TEST_F(DownloadReuse, NoProgressLineWhenStderrIsAFile) {
  const std::string name = Unique("paced");
  const std::string zip = Serve(name, "new");
  // About 1.5 s for the archive.
  const std::string pace = std::to_string(zip.size() / 1024 * 2 / 3);
  const Manager manager = Release(name, "paced/" + pace + "/attachment/" + name);
  ::testing::internal::CaptureStderr();
  Result<bool> updated = CheckAndUpdateIn(manager, dir_.path);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(updated) << updated.error().message;
  ASSERT_EQ(log.size(), std::string("YYYY/MM/DD HH:MM:SS update available: v0.1.1 -> v0.2.0\n"
                                    "YYYY/MM/DD HH:MM:SS update installed: v0.2.0\n").size())
      << log;
  EXPECT_TRUE(log.ends_with(" update installed: v0.2.0\n")) << log;
  EXPECT_NE(log.find(" update available: v0.1.1 -> v0.2.0\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace quorvel::update
