// The release client against the local HTTPS test server (testing/release_server.py), the same on
// the host (libcurl) and under Wine (WinHTTP).
#include "internal/update/release.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/https/client.h"
#include "testing/download_asset.h"
#include "testing/release_server_env.h"
#include "testing/test_temp_dir.h"

namespace quorvel::update {
namespace {

using fs::ReadTestFile;
using testing::AnswerRoute;
using testing::DownloadAsset;
using testing::DownloadedAsset;
using testing::KnownBytes;
using testing::RouteSegment;
using testing::UniqueName;

// The request as the /echo route saw it: target and header fields, in the release record's form.
struct Echo {
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;

  // Finds a field by name without regard to ASCII case, as HTTP header names are compared. The
  // first match in received order wins, and a field that is absent gives nullopt rather than an
  // empty string, so the two stay distinguishable.
  std::optional<std::string> Header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      // The size test has to come first: std::equal gets no end for name, so a longer key would
      // read past it, and a key that is merely a prefix of name would pass as a match.
      if (key.size() == name.size() &&
          std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
            // std::tolower is undefined for negative values, which a plain char above 0x7F can be,
            // hence the cast.
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
          })) {
        return value;
      }
    }
    return std::nullopt;
  }
};

// Undoes the disguise of the /echo answer: the tag name carries the request target, and each asset
// carries one header field as its name and URL. The request can thus be inspected through
// LatestRelease itself, without a hook in the client.
Echo FromRecord(const ReleaseInfo& info) {
  Echo echo{info.TagName, {}};
  for (const ReleaseAsset& asset : info.Assets) echo.headers.emplace_back(asset.Name, asset.URL);
  return echo;
}

// A client with the default HTTP settings.
Client At(std::string base) {
  Client client;
  client.BaseURL = std::move(base);
  return client;
}

// The size and SHA-256 that DownloadAsset reported are those of content, the expected file.
void ExpectReported(const Result<DownloadedAsset>& stored, std::string_view content) {
  // An ASSERT ends only this helper, not the test that called it; here it keeps the lines below
  // from reading the value of a failed result.
  ASSERT_TRUE(stored) << stored.error().message;
  crypto::SHA256 hash = crypto::NewSHA256().value();
  // The expected digest is computed afresh from content, so a wrong digest from the download
  // cannot confirm itself.
  ASSERT_TRUE(crypto::Update(hash, std::as_bytes(std::span(content.data(), content.size()))));
  EXPECT_EQ(stored->size, content.size());
  EXPECT_EQ(crypto::Hex(stored->sha256), crypto::Hex(crypto::Finish(hash).value()));
}

// GoogleTest builds a new fixture object for each test, so the endpoints are read again and a new
// directory object is made every time; tests share no state through these members.
class ReleaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp skips the test body, so a server that is not running shows up as
    // this one hint instead of a series of connection errors.
    ASSERT_TRUE(server.Running())
        << "no " << QUORVEL_TEST_SERVER_DIR << "/endpoints.env: run through ctest (fixture "
        << "release_server) or start testing/release_server.py there";
  }
  const testing::ReleaseServer server = testing::ReadReleaseServer(QUORVEL_TEST_SERVER_DIR);
  fs::TestTempDir dir;
};

// --- the request -----------------------------------------------------------------------------------

TEST_F(ReleaseTest, RequestURLIgnoresSlashesAroundBaseAndRepository) {
  struct Case {
    std::string base;
    const char* ownerRepo;
    const char* target;
  };
  // Slashes go from the end of the base and from both ends of the repository, however many there
  // are, while inner ones stay: "/echo//" with "/acme/widget/" gives
  // /echo/api/v1/repos/acme/widget/releases/latest, and "a/b/c" passes through whole. A path in
  // the base, such as /echo/git/sub, is kept in front of the API path.
  const Case cases[] = {
      {server.BaseURL() + "/echo", "acme/widget", "/echo/api/v1/repos/acme/widget/releases/latest"},
      {server.BaseURL() + "/echo/", "acme/widget", "/echo/api/v1/repos/acme/widget/releases/latest"},
      {server.BaseURL() + "/echo//", "/acme/widget/", "/echo/api/v1/repos/acme/widget/releases/latest"},
      {server.BaseURL() + "/echo", "//acme/widget//", "/echo/api/v1/repos/acme/widget/releases/latest"},
      {server.BaseURL() + "/echo/git/sub///", "acme/widget", "/echo/git/sub/api/v1/repos/acme/widget/releases/latest"},
      {server.BaseURL() + "/echo", "a/b/c", "/echo/api/v1/repos/a/b/c/releases/latest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base + " + " + c.ownerRepo);
    Result<ReleaseInfo> info = LatestRelease(At(c.base), c.ownerRepo);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(FromRecord(*info).target, c.target);
  }
}

// --- a Gitea server's answers ---------------------------------------------------------------------

TEST_F(ReleaseTest, GiteaLatestRelease) {
  Result<ReleaseInfo> info = LatestRelease(At(server.BaseURL()), "acme/widget");
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(info->TagName, "v1.4.2");
  // Fatal, because the loop below indexes three assets.
  ASSERT_EQ(info->Assets.size(), 3u);
  const char* names[] = {"widget-1.4.2-setup.exe", "widget-1.4.2-win64.zip",
                         "widget-1.4.2-win64.zip.sha256"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(info->Assets[i].Name, names[i]);
    // The URLs are compared as text only; nothing is fetched from that host. They must come out as
    // the server's record gives them, in the record's order.
    EXPECT_EQ(info->Assets[i].URL,
              std::string("https://gitea.example.com/acme/widget/releases/download/v1.4.2/") +
                  names[i]);
  }
}

TEST_F(ReleaseTest, GiteaNotFound) {
  // The base ends in a slash here, so this also covers the trimming on a request that fails.
  Result<ReleaseInfo> info = LatestRelease(At(server.BaseURL() + "/"), "acme/missing");
  ASSERT_FALSE(info);
  // A failed API request reports the status line followed by the answer's body, which is where the
  // server explains itself.
  EXPECT_EQ(info.error().message,
            "request failed: 404 Not Found: "
            "{\"message\":\"not found\",\"url\":\"https://gitea.example.com/api/swagger\"}");
}

// A release whose asset URL points back at the server, downloaded as the update manager does:
// directly, and by a 303 to storage on another host.
TEST_F(ReleaseTest, GiteaReleaseAndItsDownloads) {
  // FILES_DIR belongs to the running server and outlives this test's own directory, so names in it
  // are made unique to keep tests and repeated runs apart.
  const std::string asset = UniqueName("asset") + ".zip";
  const std::string content = KnownBytes(70000);
  fs::WriteTestFile(server.Value("FILES_DIR") + "/" + asset, content);
  const std::string repo = UniqueName("repo");
  // The server replaces {{BASE}} with its own base URL when it serves the record, which lets a
  // file on disk hold URLs that lead back to whichever port is in use.
  fs::WriteTestFile(server.Value("FILES_DIR") + "/repos/test/" + repo + ".json",
            R"({"id":1,"tag_name":"v9.9.9","name":"x","assets":[)"
            R"({"id":1,"name":"direct","browser_download_url":"{{BASE}}/test/)" + repo +
                R"(/releases/download/v9.9.9/)" + asset + R"("},)"
                R"({"id":2,"name":"storage","browser_download_url":"{{BASE}}/storage/)" + asset +
                R"("}]})" "\n");
  Result<ReleaseInfo> info = LatestRelease(At(server.BaseURL()), "test/" + repo);
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(info->TagName, "v9.9.9");
  ASSERT_EQ(info->Assets.size(), 2u);
  for (const ReleaseAsset& a : info->Assets) {
    SCOPED_TRACE(a.Name);
    // The asset's name becomes the file name, so "direct" and "storage" land in separate files and
    // the second check cannot pass on the first one's bytes.
    const std::string file = dir.path + "/" + a.Name;
    auto status = DownloadAsset(At(server.BaseURL()), a.URL, file);
    ASSERT_TRUE(status) << status.error().message;
    // ReadTestFile yields an optional, so a file that was never written compares unequal instead
    // of throwing.
    EXPECT_EQ(ReadTestFile(file), content);
  }

  const std::string missing = dir.path + "/missing.zip";
  auto status = DownloadAsset(At(server.BaseURL()),
                                server.BaseURL() + "/test/" + repo + "/releases/download/v9.9.9/nope.zip",
                                missing);
  ASSERT_FALSE(status);
  // Unlike a failed API request, a failed download reports the status line alone, without the
  // body.
  EXPECT_EQ(status.error().message, "download failed: 404 Not Found");
  EXPECT_FALSE(std::filesystem::exists(fs::PathFromUtf8(missing)));
}

// The list query: the server pages as Gitea does (30 releases without "limit", at most 50) and
// leaves drafts in unless asked not to; the page here is newest first, which is not version order.
TEST_F(ReleaseTest, ReleaseListFirstPageWithoutDrafts) {
  // Builds one list entry. The asset URL contains the tag, so a test can tell that an asset stayed
  // with its own release.
  const auto release = [](const std::string& tag, bool draft = false, bool prerelease = false) {
    return R"({"tag_name":")" + tag + R"(","draft":)" + (draft ? "true" : "false") +
           R"(,"prerelease":)" + (prerelease ? "true" : "false") +
           R"(,"assets":[{"name":"a.zip","browser_download_url":"{{BASE}}/files/)" + tag +
           R"(.zip"}]})";
  };
  // Four of these five entries count towards the page, since the draft is left out. "nightly" is
  // listed like the others but is no version, so HighestRelease has to pass over it.
  std::string page = "[" + release("v1.4.9") + "," + release("v9.0.0", /*draft=*/true) + "," +
                     release("v2.1.0-rc.1", false, /*prerelease=*/true) + "," +
                     release("nightly") + "," + release("v2.0.0");
  const auto add = [&](const std::string& tag) {
    page += ',';
    page += release(tag);
  };
  // With the four non-drafts above these make 40 entries, which puts v2.2.0 at position 41.
  for (int i = 0; i < 36; ++i) add("v0.0." + std::to_string(i));
  add("v2.2.0");  // the 41st after the draft: beyond a page of 30, within 50
  // These fill positions 42 to 50, so v0.1.8 is the last entry that fits.
  for (int i = 0; i < 9; ++i) add("v0.1." + std::to_string(i));
  add("v3.0.0");  // the 51st: beyond every page
  page += ']';
  const std::string repo = UniqueName("list");
  // The list is served from a file ending in .list.json, whereas the latest release comes from one
  // ending in plain .json.
  fs::WriteTestFile(server.Value("FILES_DIR") + "/repos/test/" + repo + ".list.json", page);

  Result<std::vector<ReleaseInfo>> list = ReleaseList(At(server.BaseURL()), "test/" + repo);
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->size(), kReleaseListLimit);
  EXPECT_EQ((*list)[0].TagName, "v1.4.9");
  EXPECT_EQ((*list)[1].TagName, "v2.1.0-rc.1");
  EXPECT_EQ((*list)[1].Assets.at(0).URL, server.BaseURL() + "/files/v2.1.0-rc.1.zip");
  // The last entry shows that the draft took no place: had it been counted among the 50, the page
  // would have ended at v0.1.7.
  EXPECT_EQ(list->back().TagName, "v0.1.8");
  for (const ReleaseInfo& r : *list) EXPECT_NE(r.TagName, "v9.0.0") << "a draft was listed";

  Result<ReleaseInfo> highest = HighestRelease(At(server.BaseURL()), "test/" + repo);
  ASSERT_TRUE(highest) << highest.error().message;
  // Each wrong path would give another tag: v9.0.0 if drafts counted, v3.0.0 if more than one page
  // were read, v2.1.0-rc.1 if the page held only 30, and v1.4.9 if the newest entry were simply
  // taken.
  EXPECT_EQ(highest->TagName, "v2.2.0");

  struct Case {
    const char* name;
    std::string page;
    std::string tag;      // the release chosen; or
    std::string error;    // the error's start
  };
  // Pre-releases compete by version precedence: v2.1.0-rc.1 beats v2.0.0, but v2.1.0 beats
  // v2.1.0-rc.2. An empty list is a success with an empty tag, so callers must check the tag; a
  // list with entries but no version among them is an error.
  const Case cases[] = {
      {"pre-release above the stable ones",
       "[" + release("v1.4.9") + "," + release("v2.1.0-rc.1", false, true) + "," +
           release("v2.0.0") + "]", "v2.1.0-rc.1", ""},
      {"stable release above its pre-release",
       "[" + release("v2.1.0-rc.2", false, true) + "," + release("v2.1.0") + "]", "v2.1.0", ""},
      {"no releases", "[]", "", ""},
      {"no versions", "[" + release("nightly") + "," + release("latest") + "]", "",
       "none of the 2 releases of test/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = UniqueName("list");
    fs::WriteTestFile(server.Value("FILES_DIR") + "/repos/test/" + name + ".list.json", c.page);
    Result<ReleaseInfo> chosen = HighestRelease(At(server.BaseURL()), "test/" + name);
    if (!c.error.empty()) {
      ASSERT_FALSE(chosen);
      // Only the start and the end are compared, because the unique repository name stands between
      // them.
      EXPECT_TRUE(chosen.error().message.starts_with(c.error)) << chosen.error().message;
      EXPECT_TRUE(chosen.error().message.ends_with(" listed has a semantic version as its tag"))
          << chosen.error().message;
      continue;
    }
    ASSERT_TRUE(chosen) << chosen.error().message;
    EXPECT_EQ(chosen->TagName, c.tag);
  }

  // A failure of the list request itself reaches the caller of HighestRelease with the same
  // wording as one of LatestRelease.
  Result<ReleaseInfo> missing = HighestRelease(At(server.BaseURL()), "acme/missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("request failed: 404 Not Found: "))
      << missing.error().message;
}

// --- the release document over the wire -------------------------------------------------------

TEST_F(ReleaseTest, DocumentCases) {
  struct Case {
    const char* name;
    std::string body;
    const char* tag;      // nullptr: an error containing message
    const char* message;
  };
  // These pin how lenient the parser is: null reads as an empty record, text after the first value
  // is ignored, and member names match in any case. A value of the wrong type is refused, and so
  // are an empty body and one that is not JSON.
  const Case cases[] = {
      {"null", "null", "", nullptr},
      {"trailing text", "{\"tag_name\":\"v1\"}\n<html>trailing</html>", "v1", nullptr},
      {"member case", "{\"Tag_Name\":\"v2\"}", "v2", nullptr},
      {"number for the tag", "{\"tag_name\":1,\"assets\":[{\"name\":\"a\",\"browser_download_url\":\"u\"}]}",
       nullptr, "json: cannot read number as the string member \"tag_name\""},
      {"empty body", "", nullptr, "unexpected end of input"},
      {"HTML", "<!DOCTYPE html>\n<html><head><title>Gitea</title></head></html>\n", nullptr,
       "syntax error"},
  };
  for (const Case& c : cases) {
    // Each body is sent plain and gzip-encoded, and the outcome must be the same for both.
    for (const char* wrapper : {"", "/gzip"}) {
      SCOPED_TRACE(std::string(c.name) + wrapper);
      // AnswerRoute writes the whole wanted answer into the URL path. Used as the base URL, it
      // makes the server give that answer although the client appends its API path behind it.
      Result<ReleaseInfo> info =
          LatestRelease(At(server.BaseURL() + wrapper + AnswerRoute(200, "OK", c.body)), "o/r");
      if (c.tag) {
        ASSERT_TRUE(info) << info.error().message;
        EXPECT_EQ(info->TagName, c.tag);
      } else {
        ASSERT_FALSE(info);
        EXPECT_NE(info.error().message.find(c.message), std::string::npos) << info.error().message;
      }
    }
  }
}

// Whatever the server sends, reading its answer takes little memory: a gzip-encoded answer that
// unpacks far past the bound ends at the bound, and a record of more assets than anyone publishes
// is refused, while the largest answers below the bounds are read.
TEST_F(ReleaseTest, AnswersBeyondTheBoundsAreRefused) {
  const std::size_t MiB = std::size_t{1} << 20;
  auto repeated = [](std::string_view item, std::size_t n) {
    std::string out;
    out.reserve(item.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += item;
    return out;
  };
  // Each item ends in a comma, so the closing null keeps the array valid. It also counts as an
  // asset: 65535 items make 65536 assets.
  auto assets = [](const std::string& items) { return "{\"assets\":[" + items + "null]}"; };
  struct Case {
    const char* name;
    std::string document;
    const char* tag;      // nullptr: the error message
    std::size_t assets;
    const char* message;
  };
  // The first document is 4 MiB - 64 bytes of text plus 27 of JSON around it, 37 below the bound.
  // The small members come to 6 bytes times 1 Mi, or 6 MiB, so the bound does not depend on one
  // long string. The asset lists take only about 192 KiB, so there the count decides and not the
  // size.
  const Case cases[] = {
      {"a long release note just below the bound",
       "{\"tag_name\":\"v1\",\"body\":\"" + std::string(4 * MiB - 64, 'a') + "\"}", "v1", 0,
       nullptr},
      {"one string far past the bound (a gzip bomb)",
       "{\"tag_name\":\"" + std::string(32 * MiB, 'a') + "\"}", nullptr, 0,
       "release document larger than 4 MiB"},
      {"small members past the bound", "{" + repeated("\"a\":0,", MiB) + "\"tag_name\":\"v1\"}",
       nullptr, 0, "release document larger than 4 MiB"},
      {"as many assets as a record holds", assets(repeated("{},", 65535)), "", 65536, nullptr},
      {"one asset more", assets(repeated("{},", 65536)), nullptr, 0,
       "release document lists more than 65536 assets"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string repo = UniqueName("bounds");
    const std::string file = server.Value("FILES_DIR") + "/repos/bounds/" + repo + ".json";
    fs::WriteTestFile(file, c.document);
    // Through /gzip these repetitive documents are small on the wire, so the bound has to apply to
    // the decoded bytes.
    Result<ReleaseInfo> info = LatestRelease(At(server.BaseURL() + "/gzip"), "bounds/" + repo);
    // Removed before the first assertion, since a fatal one would return early and leave up to 32
    // MiB in the server's directory.
    std::filesystem::remove(fs::PathFromUtf8(file));
    if (c.tag) {
      ASSERT_TRUE(info) << info.error().message;
      EXPECT_EQ(info->TagName, c.tag);
      EXPECT_EQ(info->Assets.size(), c.assets);
    } else {
      ASSERT_FALSE(info);
      EXPECT_EQ(info.error().message, c.message);
    }
  }
}

TEST_F(ReleaseTest, GzipAnswers) {
  Result<ReleaseInfo> plain = LatestRelease(At(server.BaseURL()), "acme/widget");
  Result<ReleaseInfo> zipped = LatestRelease(At(server.BaseURL() + "/gzip"), "acme/widget");
  // The error is taken from the request that failed: if zipped succeeded, it must have been plain.
  // The text is evaluated only on failure, so error() is not called on two good results.
  ASSERT_TRUE(plain && zipped) << (zipped ? plain.error().message : zipped.error().message);
  EXPECT_EQ(zipped->TagName, plain->TagName);
  EXPECT_EQ(zipped->Assets.size(), plain->Assets.size());

  for (const char* route : {"/gzip/bytes/300000", "/gzip-close/bytes/300000"}) {
    SCOPED_TRACE(route);
    const std::string file = dir.path + "/gz";
    auto status = DownloadAsset(At(server.BaseURL()), server.BaseURL() + route, file);
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(ReadTestFile(file), KnownBytes(300000));
    ExpectReported(status, KnownBytes(300000));  // of the decoded bytes, not of the wire's
  }
}

// --- answers other than 200 -------------------------------------------------------------------------

TEST_F(ReleaseTest, ErrorAnswers) {
  // Three bytes of white space and 2045 of x make exactly 2048, so TAIL is the first thing cut
  // off. The expected 2045 x show that the body is cut first and trimmed afterwards; the other
  // order would let part of TAIL in.
  const std::string longBody = "  \n" + std::string(2045, 'x') + "TAIL" + std::string(1000, 'y');
  struct Case {
    const char* name;
    std::string route;
    std::string message;
  };
  // Only 200 counts as success, so even a 201 with a valid record is an error. The phrase is the
  // server's own, not a standard one for the code. An empty or blank body still leaves the colon
  // and space after the phrase, and trimming covers multi-byte UTF-8 white space as well as ASCII.
  std::vector<Case> cases = {
      {"201", AnswerRoute(201, "Created", "{\"tag_name\":\"v1\"}"),
       "request failed: 201 Created: {\"tag_name\":\"v1\"}"},
      {"204", AnswerRoute(204, "No Content", ""), "request failed: 204 No Content: "},
      {"404 with the server's phrase", AnswerRoute(404, "Nothing Here", "gone\n"),
       "request failed: 404 Nothing Here: gone"},
      {"redirect without Location", AnswerRoute(302, "Found", "<a>moved</a>"),
       "request failed: 302 Found: <a>moved</a>"},
      {"over 2048 bytes", AnswerRoute(500, "Internal Server Error", longBody),
       "request failed: 500 Internal Server Error: " + std::string(2045, 'x')},
      {"over 2048 bytes, gzip counts decoded bytes", "/gzip" + AnswerRoute(502, "Bad Gateway", std::string(5000, 'z')),
       "request failed: 502 Bad Gateway: " + std::string(2048, 'z')},
      {"white space only", AnswerRoute(503, "Service Unavailable", " \t\r\n\v\f\xC2\xA0\xE3\x80\x80\xE2\x80\x83"),
       "request failed: 503 Service Unavailable: "},
      {"Unicode white space trimmed", AnswerRoute(400, "Bad Request", "\xE2\x80\xA8 text \xC2\x85"),
       "request failed: 400 Bad Request: text"},
  };
#ifndef _WIN32
  // Wine's WinHTTP refuses a status line without a phrase.
  cases.push_back(
      {"no phrase", "/answer/299/-/" + RouteSegment("body"), "request failed: 299: body"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<ReleaseInfo> info = LatestRelease(At(server.BaseURL() + c.route), "o/r");
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().message, c.message);
  }
}

// --- downloads ----------------------------------------------------------------------------------------

TEST_F(ReleaseTest, DownloadIsByteExactTruncatesAnOldFileAndReportsWhatItWrote) {
  const std::string file = dir.path + "/asset.bin";
  // The old file is longer than the first two downloads, so any bytes left over from it would show
  // in the comparison.
  fs::WriteTestFile(file, std::string(100000, 'o'));
  // One file is reused on purpose: 200 bytes replace 100000, then an empty body must leave an
  // empty file, and then 1000000 bytes must grow it again.
  for (std::size_t size : {200u, 0u, 1000000u}) {
    SCOPED_TRACE(size);
    auto status = DownloadAsset(At(server.BaseURL()),
                                  server.BaseURL() + "/bytes/" + std::to_string(size), file);
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(ReadTestFile(file), KnownBytes(size));
    // For size 0 this expects the SHA-256 of empty input, so an empty download still reports a
    // real digest.
    ExpectReported(status, KnownBytes(size));
  }
}

TEST_F(ReleaseTest, DownloadFailureLeavesNoFile) {
  const std::string file = dir.path + "/asset.bin";
  auto status = DownloadAsset(At(server.BaseURL()),
                                server.BaseURL() + AnswerRoute(404, "Not Found", "Not Found\n"), file);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "download failed: 404 Not Found");
  EXPECT_FALSE(std::filesystem::exists(fs::PathFromUtf8(file)));
}

TEST_F(ReleaseTest, BrokenTransferLeavesThePartialFile) {
  const std::string file = dir.path + "/asset.bin";
  // All 5000 bytes arrive before the transfer fails, so neither the file's presence nor its length
  // tells a caller that the download is complete; only the result does.
  auto status = DownloadAsset(At(server.BaseURL()), server.BaseURL() + "/broken/bytes/5000", file);
  ASSERT_FALSE(status);
  EXPECT_EQ(ReadTestFile(file), KnownBytes(5000));
}

TEST_F(ReleaseTest, DownloadIntoAMissingDirectoryFails) {
  // The route is a good one, so the failure comes from the local path: missing directories are not
  // created.
  auto status = DownloadAsset(At(server.BaseURL()), server.BaseURL() + "/bytes/10",
                                dir.path + "/no/such/dir/asset.bin");
  ASSERT_FALSE(status);
  // No wording is fixed here, only that the error says something.
  EXPECT_FALSE(status.error().message.empty());
}

// What the release client makes of the HTTPS client's failures (the failures themselves are
// tested beside the client): a download refused or redirected too often before its head leaves no
// file, one cut by the time limit keeps what arrived, and an error answer whose body the limit
// cuts is reported with what came of it.
TEST_F(ReleaseTest, FailuresOfTheClient) {
  using std::chrono::milliseconds;
  // Long enough for the quick local requests below, yet far short of the ten seconds the slow body
  // needs.
  const milliseconds limit(1500);
  Client limited = At(server.BaseURL());
  limited.HTTP.timeout = limit;

  for (const std::string& url : {"http://localhost:" + server.Value("SENTINEL_PORT") + "/a.zip",
                                 "https://localhost:" + server.Value("UNTRUSTED_PORT") + "/a.zip",
                                 server.BaseURL() + "/redirect/10/bytes/5"}) {
    SCOPED_TRACE(url);
    // The three URLs can share this name because none of them may create the file.
    const std::string file = dir.path + "/refused";
    EXPECT_FALSE(DownloadAsset(limited, url, file));
    EXPECT_FALSE(std::filesystem::exists(fs::PathFromUtf8(file)));
  }

  // 50 pieces of 16 bytes, one every 200 ms: ten seconds of body.
  const std::string file = dir.path + "/slow.bin";
  auto slow = DownloadAsset(limited, server.BaseURL() + "/slow/200/bytes/800", file);
  ASSERT_FALSE(slow);
  EXPECT_NE(slow.error().message.find("timed out"), std::string::npos) << slow.error().message;
  // A missing file becomes an empty string here and then fails the size check below as a plain
  // expectation.
  const std::string part = ReadTestFile(file).value_or("");
  EXPECT_GT(part.size(), 0u);
  // About seven pieces, or 112 bytes, fit into 1500 ms at one per 200 ms. The exact number depends
  // on timing, so the test asks only for some of the body but not all of it.
  EXPECT_LT(part.size(), 800u);
  // What was kept must be an unaltered beginning of the content, with no gaps or padding.
  EXPECT_EQ(part, KnownBytes(800).substr(0, part.size()));

  const std::string trickled = "https://localhost:" + server.Value("TRICKLE_BODY_PORT") +
                               AnswerRoute(404, "Not Found", std::string(300, 'e'));
  // Only the base URL changes; the time limit set above still holds for this request.
  limited.BaseURL = trickled;
  Result<ReleaseInfo> info = LatestRelease(limited, "o/r");
  ASSERT_FALSE(info);
  // The status has already arrived when the limit strikes, so it is reported in place of a
  // timeout. How much of the body follows it depends on timing and is left unchecked.
  EXPECT_TRUE(info.error().message.starts_with("request failed: 404 Not Found"))
      << info.error().message;
}

}  // namespace
}  // namespace quorvel::update
