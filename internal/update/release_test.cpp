// The release client against the local HTTPS test server (testing/release_server.py), the same on
// the host (libcurl) and under Wine (WinHTTP).
#include "internal/update/release.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/https/client.h"
#include "testing/release_server_env.h"
#include "testing/test_temp_dir.h"

namespace quorvel::update {
namespace {

using fs::ReadTestFile;
using testing::RouteSegment;
using std::chrono::milliseconds;
using std::chrono::seconds;

// --- the test server -----------------------------------------------------------------------------

struct Server {
  std::map<std::string, std::string> values;

  std::string Get(const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? "" : it->second;
  }
  std::string Port(const char* key) const { return Get(key); }
  // The main port under the name that is not an address, as the certificate names it.
  std::string Main() const { return "https://localhost:" + Port("HTTPS_PORT"); }
  std::string Other() const { return "https://127.0.0.1:" + Port("OTHER_PORT"); }
  std::string Sentinel() const { return "localhost:" + Port("SENTINEL_PORT"); }
};

const Server& TestServer() {
  static const Server server = [] {
    Server s;
    std::ifstream in(std::string(QUORVEL_TEST_SERVER_DIR) + "/endpoints.env");
    std::string line;
    while (std::getline(in, line)) {
      if (std::size_t eq = line.find('='); eq != std::string::npos) {
        s.values[line.substr(0, eq)] = line.substr(eq + 1);
      }
    }
#ifndef _WIN32
    // The host build trusts the test CA the way OpenSSL programs do; under Wine the CA is in the
    // prefix's root store.
    if (!s.Get("CA_FILE").empty()) setenv("SSL_CERT_FILE", s.Get("CA_FILE").c_str(), 1);
#endif
    return s;
  }();
  return server;
}

void SetEnv(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());  // an empty value removes the variable
#else
  if (value.empty()) {
    unsetenv(name);
  } else {
    setenv(name, value.c_str(), 1);
  }
#endif
}

// Sets the proxy variables for one test and clears them afterwards.
struct ProxyEnvironment {
  ProxyEnvironment(const std::string& httpsProxy, const std::string& noProxy) {
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"}) SetEnv(name, "");
    SetEnv("HTTPS_PROXY", httpsProxy);
    SetEnv("NO_PROXY", noProxy);
  }
  ~ProxyEnvironment() {
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"}) SetEnv(name, "");
  }
};

// A route answering with code, phrase and body.
std::string Answer(int code, std::string_view phrase, std::string_view body) {
  return "/answer/" + std::to_string(code) + "/" + RouteSegment(phrase) + "/" + RouteSegment(body);
}

std::string KnownBytes(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 31 + 7) & 0xFF);
  return out;
}

// A file name that no other test process uses at the same time.
std::string UniqueName(std::string_view stem) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(stem) + "-" + info->test_suite_name() + "-" + info->name() + "-" +
                     std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return name;
}

// The request as the /echo route saw it: target and header fields, in the release record's form.
struct Echo {
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;

  std::optional<std::string> Header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (key.size() == name.size() &&
          std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
          })) {
        return value;
      }
    }
    return std::nullopt;
  }
};

Echo FromRecord(const ReleaseInfo& info) {
  Echo echo{info.TagName, {}};
  for (const ReleaseAsset& asset : info.Assets) echo.headers.emplace_back(asset.Name, asset.URL);
  return echo;
}

Echo FromFile(const std::string& path) {
  nlohmann::json doc = nlohmann::json::parse(ReadTestFile(path).value_or("null"), nullptr, false);
  Echo echo;
  if (!doc.is_object()) return echo;
  echo.target = doc.value("tag_name", "");
  for (const auto& asset : doc["assets"]) {
    echo.headers.emplace_back(asset.value("name", ""), asset.value("browser_download_url", ""));
  }
  return echo;
}

// A client with the default HTTP settings.
Client At(std::string base) {
  Client client;
  client.BaseURL = std::move(base);
  return client;
}

Client WithTimeout(std::string base, std::chrono::nanoseconds timeout) {
  auto http = std::make_shared<HTTPClient>();
  http->timeout = timeout;
  Client client;
  client.BaseURL = std::move(base);
  client.HTTP = http;
  return client;
}

// The size and SHA-256 that DownloadAsset reported are those of content, the expected file.
void ExpectReported(const Result<DownloadedAsset>& stored, std::string_view content) {
  ASSERT_TRUE(stored) << stored.error().message;
  crypto::SHA256 hash = crypto::NewSHA256().value();
  ASSERT_TRUE(crypto::Update(hash, std::as_bytes(std::span(content.data(), content.size()))));
  EXPECT_EQ(stored->size, content.size());
  EXPECT_EQ(crypto::Hex(stored->sha256), crypto::Hex(crypto::Finish(hash).value()));
}

std::string LogOf(const char* route) {
  fs::TestTempDir dir;
  const std::string file = dir.path + "/log";
  auto status = DownloadAsset(At(TestServer().Main()), TestServer().Main() + route, file);
  EXPECT_TRUE(status) << status.error().message;
  return ReadTestFile(file).value_or("");
}

class ReleaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(TestServer().Port("HTTPS_PORT").empty())
        << "no " << QUORVEL_TEST_SERVER_DIR << "/endpoints.env: run through ctest (fixture "
        << "release_server) or start testing/release_server.py there";
  }
  const Server& server = TestServer();
  fs::TestTempDir dir;
};

// --- the request -----------------------------------------------------------------------------------

TEST_F(ReleaseTest, RequestURLIgnoresSlashesAroundBaseAndRepository) {
  struct Case {
    std::string base;
    const char* ownerRepo;
    const char* target;
  };
  const Case cases[] = {
      {server.Main() + "/echo", "acme/widget", "/echo/api/v1/repos/acme/widget/releases/latest"},
      {server.Main() + "/echo/", "acme/widget", "/echo/api/v1/repos/acme/widget/releases/latest"},
      {server.Main() + "/echo//", "/acme/widget/", "/echo/api/v1/repos/acme/widget/releases/latest"},
      {server.Main() + "/echo", "//acme/widget//", "/echo/api/v1/repos/acme/widget/releases/latest"},
      {server.Main() + "/echo/git/sub///", "acme/widget", "/echo/git/sub/api/v1/repos/acme/widget/releases/latest"},
      {server.Main() + "/echo", "a/b/c", "/echo/api/v1/repos/a/b/c/releases/latest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base + " + " + c.ownerRepo);
    Result<ReleaseInfo> info = LatestRelease(At(c.base), c.ownerRepo);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(FromRecord(*info).target, c.target);
  }
}

TEST_F(ReleaseTest, RequestHeaderFields) {
  Result<ReleaseInfo> info = LatestRelease(At(server.Main() + "/echo"), "acme/widget");
  ASSERT_TRUE(info) << info.error().message;
  const Echo query = FromRecord(*info);
  const std::string file = dir.path + "/echo.json";
  ASSERT_TRUE(DownloadAsset(At(server.Main()), server.Main() + "/echo/download", file));
  const Echo download = FromFile(file);

  for (const Echo* echo : {&query, &download}) {
    SCOPED_TRACE(echo->target);
    EXPECT_EQ(echo->Header("Host"), "localhost:" + server.Port("HTTPS_PORT"));
    EXPECT_EQ(echo->Header("User-Agent"), std::string(https::DefaultUserAgent()));
    EXPECT_FALSE(echo->Header("User-Agent").value_or("").empty());
    EXPECT_EQ(echo->Header("Accept-Encoding"), "gzip");
    for (const char* absent : {"Accept", "Authorization", "Cookie", "Referer"}) {
      EXPECT_EQ(echo->Header(absent), std::nullopt) << absent;
    }
  }
}

TEST_F(ReleaseTest, RefererOnRedirectedRequestsWithoutUserInformation) {
  const std::string file = dir.path + "/echo.json";
  std::string url = server.Main() + "/redirect/2/echo/r";
  url.insert(std::string("https://").size(), "user:secret@");
  ASSERT_TRUE(DownloadAsset(At(server.Main()), url, file));
  Echo echo = FromFile(file);
  EXPECT_EQ(echo.target, "/echo/r");
  EXPECT_EQ(echo.Header("Referer"), server.Main() + "/redirect/1/echo/r");
}

TEST_F(ReleaseTest, UserInformationGoesAsBasicAuthentication) {
  std::string base = server.Main() + "/echo";
  base.insert(std::string("https://").size(), "us%65r:pa%3Ass@");  // user "user", password "pa:ss"
  Result<ReleaseInfo> info = LatestRelease(At(base), "acme/widget");
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(FromRecord(*info).Header("Authorization"), "Basic dXNlcjpwYTpzcw==");
}

// --- a Gitea server's answers ---------------------------------------------------------------------

TEST_F(ReleaseTest, GiteaLatestRelease) {
  Result<ReleaseInfo> info = LatestRelease(At(server.Main()), "acme/widget");
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(info->TagName, "v1.4.2");
  ASSERT_EQ(info->Assets.size(), 3u);
  const char* names[] = {"widget-1.4.2-setup.exe", "widget-1.4.2-win64.zip",
                         "widget-1.4.2-win64.zip.sha256"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(info->Assets[i].Name, names[i]);
    EXPECT_EQ(info->Assets[i].URL,
              std::string("https://gitea.example.com/acme/widget/releases/download/v1.4.2/") +
                  names[i]);
  }
}

TEST_F(ReleaseTest, GiteaNotFound) {
  Result<ReleaseInfo> info = LatestRelease(At(server.Main() + "/"), "acme/missing");
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().message,
            "request failed: 404 Not Found: "
            "{\"message\":\"not found\",\"url\":\"https://gitea.example.com/api/swagger\"}");
}

// A release whose asset URL points back at the server, downloaded as the update manager does:
// directly, and by a 303 to storage on another host.
TEST_F(ReleaseTest, GiteaReleaseAndItsDownloads) {
  const std::string asset = UniqueName("asset") + ".zip";
  const std::string content = KnownBytes(70000);
  fs::WriteTestFile(server.Get("FILES_DIR") + "/" + asset, content);
  const std::string repo = UniqueName("repo");
  fs::WriteTestFile(server.Get("FILES_DIR") + "/repos/test/" + repo + ".json",
            R"({"id":1,"tag_name":"v9.9.9","name":"x","assets":[)"
            R"({"id":1,"name":"direct","browser_download_url":"{{BASE}}/test/)" + repo +
                R"(/releases/download/v9.9.9/)" + asset + R"("},)"
                R"({"id":2,"name":"storage","browser_download_url":"{{BASE}}/storage/)" + asset +
                R"("}]})" "\n");
  Result<ReleaseInfo> info = LatestRelease(At(server.Main()), "test/" + repo);
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(info->TagName, "v9.9.9");
  ASSERT_EQ(info->Assets.size(), 2u);
  for (const ReleaseAsset& a : info->Assets) {
    SCOPED_TRACE(a.Name);
    const std::string file = dir.path + "/" + a.Name;
    auto status = DownloadAsset(At(server.Main()), a.URL, file);
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(ReadTestFile(file), content);
  }

  const std::string missing = dir.path + "/missing.zip";
  auto status = DownloadAsset(At(server.Main()),
                                server.Main() + "/test/" + repo + "/releases/download/v9.9.9/nope.zip",
                                missing);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "download failed: 404 Not Found");
  EXPECT_FALSE(std::filesystem::exists(fs::PathFromUtf8(missing)));
}

// The list query: the server pages as Gitea does (30 releases without "limit", at most 50) and
// leaves drafts in unless asked not to; the page here is newest first, which is not version order.
TEST_F(ReleaseTest, ReleaseListFirstPageWithoutDrafts) {
  const auto release = [](const std::string& tag, bool draft = false, bool prerelease = false) {
    return R"({"tag_name":")" + tag + R"(","draft":)" + (draft ? "true" : "false") +
           R"(,"prerelease":)" + (prerelease ? "true" : "false") +
           R"(,"assets":[{"name":"a.zip","browser_download_url":"{{BASE}}/files/)" + tag +
           R"(.zip"}]})";
  };
  std::string page = "[" + release("v1.4.9") + "," + release("v9.0.0", /*draft=*/true) + "," +
                     release("v2.1.0-rc.1", false, /*prerelease=*/true) + "," +
                     release("nightly") + "," + release("v2.0.0");
  const auto add = [&](const std::string& tag) {
    page += ',';
    page += release(tag);
  };
  for (int i = 0; i < 36; ++i) add("v0.0." + std::to_string(i));
  add("v2.2.0");  // the 41st after the draft: beyond a page of 30, within 50
  for (int i = 0; i < 9; ++i) add("v0.1." + std::to_string(i));
  add("v3.0.0");  // the 51st: beyond every page
  page += ']';
  const std::string repo = UniqueName("list");
  fs::WriteTestFile(server.Get("FILES_DIR") + "/repos/test/" + repo + ".list.json", page);

  Result<std::vector<ReleaseInfo>> list = ReleaseList(At(server.Main()), "test/" + repo);
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->size(), kReleaseListLimit);
  EXPECT_EQ((*list)[0].TagName, "v1.4.9");
  EXPECT_EQ((*list)[1].TagName, "v2.1.0-rc.1");
  EXPECT_EQ((*list)[1].Assets.at(0).URL, server.Main() + "/files/v2.1.0-rc.1.zip");
  EXPECT_EQ(list->back().TagName, "v0.1.8");
  for (const ReleaseInfo& r : *list) EXPECT_NE(r.TagName, "v9.0.0") << "a draft was listed";

  Result<ReleaseInfo> highest = HighestRelease(At(server.Main()), "test/" + repo);
  ASSERT_TRUE(highest) << highest.error().message;
  EXPECT_EQ(highest->TagName, "v2.2.0");

  struct Case {
    const char* name;
    std::string page;
    std::string tag;      // the release chosen; or
    std::string error;    // the error's start
  };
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
    fs::WriteTestFile(server.Get("FILES_DIR") + "/repos/test/" + name + ".list.json", c.page);
    Result<ReleaseInfo> chosen = HighestRelease(At(server.Main()), "test/" + name);
    if (!c.error.empty()) {
      ASSERT_FALSE(chosen);
      EXPECT_TRUE(chosen.error().message.starts_with(c.error)) << chosen.error().message;
      EXPECT_TRUE(chosen.error().message.ends_with(" listed has a semantic version as its tag"))
          << chosen.error().message;
      continue;
    }
    ASSERT_TRUE(chosen) << chosen.error().message;
    EXPECT_EQ(chosen->TagName, c.tag);
  }

  Result<ReleaseInfo> missing = HighestRelease(At(server.Main()), "acme/missing");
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
    for (const char* wrapper : {"", "/gzip"}) {
      SCOPED_TRACE(std::string(c.name) + wrapper);
      Result<ReleaseInfo> info =
          LatestRelease(At(server.Main() + wrapper + Answer(200, "OK", c.body)), "o/r");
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
  auto assets = [](const std::string& items) { return "{\"assets\":[" + items + "null]}"; };
  struct Case {
    const char* name;
    std::string document;
    const char* tag;      // nullptr: the error message
    std::size_t assets;
    const char* message;
  };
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
    const std::string file = server.Get("FILES_DIR") + "/repos/bounds/" + repo + ".json";
    fs::WriteTestFile(file, c.document);
    Result<ReleaseInfo> info = LatestRelease(At(server.Main() + "/gzip"), "bounds/" + repo);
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
  Result<ReleaseInfo> plain = LatestRelease(At(server.Main()), "acme/widget");
  Result<ReleaseInfo> zipped = LatestRelease(At(server.Main() + "/gzip"), "acme/widget");
  ASSERT_TRUE(plain && zipped) << (zipped ? plain.error().message : zipped.error().message);
  EXPECT_EQ(zipped->TagName, plain->TagName);
  EXPECT_EQ(zipped->Assets.size(), plain->Assets.size());

  for (const char* route : {"/gzip/bytes/300000", "/gzip-close/bytes/300000"}) {
    SCOPED_TRACE(route);
    const std::string file = dir.path + "/gz";
    auto status = DownloadAsset(At(server.Main()), server.Main() + route, file);
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(ReadTestFile(file), KnownBytes(300000));
    ExpectReported(status, KnownBytes(300000));  // of the decoded bytes, not of the wire's
  }
}

// --- answers other than 200 -------------------------------------------------------------------------

TEST_F(ReleaseTest, ErrorAnswers) {
  const std::string longBody = "  \n" + std::string(2045, 'x') + "TAIL" + std::string(1000, 'y');
  struct Case {
    const char* name;
    std::string route;
    std::string message;
  };
  std::vector<Case> cases = {
      {"201", Answer(201, "Created", "{\"tag_name\":\"v1\"}"),
       "request failed: 201 Created: {\"tag_name\":\"v1\"}"},
      {"204", Answer(204, "No Content", ""), "request failed: 204 No Content: "},
      {"404 with the server's phrase", Answer(404, "Nothing Here", "gone\n"),
       "request failed: 404 Nothing Here: gone"},
      {"redirect without Location", Answer(302, "Found", "<a>moved</a>"),
       "request failed: 302 Found: <a>moved</a>"},
      {"over 2048 bytes", Answer(500, "Internal Server Error", longBody),
       "request failed: 500 Internal Server Error: " + std::string(2045, 'x')},
      {"over 2048 bytes, gzip counts decoded bytes", "/gzip" + Answer(502, "Bad Gateway", std::string(5000, 'z')),
       "request failed: 502 Bad Gateway: " + std::string(2048, 'z')},
      {"white space only", Answer(503, "Service Unavailable", " \t\r\n\v\f\xC2\xA0\xE3\x80\x80\xE2\x80\x83"),
       "request failed: 503 Service Unavailable: "},
      {"Unicode white space trimmed", Answer(400, "Bad Request", "\xE2\x80\xA8 text \xC2\x85"),
       "request failed: 400 Bad Request: text"},
  };
#ifndef _WIN32
  // Wine's WinHTTP refuses a status line without a phrase.
  cases.push_back(
      {"no phrase", "/answer/299/-/" + RouteSegment("body"), "request failed: 299: body"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<ReleaseInfo> info = LatestRelease(At(server.Main() + c.route), "o/r");
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().message, c.message);
  }
}

// --- downloads ----------------------------------------------------------------------------------------

TEST_F(ReleaseTest, DownloadIsByteExactTruncatesAnOldFileAndReportsWhatItWrote) {
  const std::string file = dir.path + "/asset.bin";
  fs::WriteTestFile(file, std::string(100000, 'o'));
  for (std::size_t size : {200u, 0u, 1000000u}) {
    SCOPED_TRACE(size);
    auto status = DownloadAsset(At(server.Main()),
                                  server.Main() + "/bytes/" + std::to_string(size), file);
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(ReadTestFile(file), KnownBytes(size));
    ExpectReported(status, KnownBytes(size));
  }
}

TEST_F(ReleaseTest, DownloadFailureLeavesNoFile) {
  const std::string file = dir.path + "/asset.bin";
  auto status = DownloadAsset(At(server.Main()),
                                server.Main() + Answer(404, "Not Found", "Not Found\n"), file);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "download failed: 404 Not Found");
  EXPECT_FALSE(std::filesystem::exists(fs::PathFromUtf8(file)));
}

TEST_F(ReleaseTest, BrokenTransferLeavesThePartialFile) {
  const std::string file = dir.path + "/asset.bin";
  auto status = DownloadAsset(At(server.Main()), server.Main() + "/broken/bytes/5000", file);
  ASSERT_FALSE(status);
  EXPECT_EQ(ReadTestFile(file), KnownBytes(5000));
}

TEST_F(ReleaseTest, DownloadIntoAMissingDirectoryFails) {
  auto status = DownloadAsset(At(server.Main()), server.Main() + "/bytes/10",
                                dir.path + "/no/such/dir/asset.bin");
  ASSERT_FALSE(status);
  EXPECT_FALSE(status.error().message.empty());
}

// --- redirects -------------------------------------------------------------------------------------

TEST_F(ReleaseTest, RedirectChains) {
  Result<ReleaseInfo> nine = LatestRelease(At(server.Main() + "/redirect/9/echo"), "o/r");
  ASSERT_TRUE(nine) << nine.error().message;
  EXPECT_EQ(nine->TagName, "/echo/api/v1/repos/o/r/releases/latest");

  Result<ReleaseInfo> ten = LatestRelease(At(server.Main() + "/redirect/10/echo"), "o/r");
  ASSERT_FALSE(ten);
  EXPECT_NE(ten.error().message.find("stopped after 10 redirects"), std::string::npos)
      << ten.error().message;

  const std::string file = dir.path + "/x";
  auto status = DownloadAsset(At(server.Main()), server.Main() + "/redirect/10/bytes/5", file);
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().message.find("stopped after 10 redirects"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(fs::PathFromUtf8(file)));
}

TEST_F(ReleaseTest, RedirectCodesRelativeTargetsAndOtherHosts) {
  struct Case {
    std::string url;
    std::string target;  // as the final request reached the echo route
    std::string host;
  };
  const std::string mainHost = "localhost:" + server.Port("HTTPS_PORT");
  const std::string otherHost = "127.0.0.1:" + server.Port("OTHER_PORT");
  std::vector<Case> cases;
  for (int code : {301, 302, 303, 307, 308}) {
    cases.push_back({server.Main() + "/redirect-code/" + std::to_string(code) + "/echo/c",
                     "/echo/c", mainHost});
  }
  cases.push_back({server.Main() + "/redirect-to/" + RouteSegment("../../../echo/rel?q=1") + "/a/b",
                   "/echo/rel?q=1", mainHost});
  cases.push_back({server.Main() + "/redirect-to/" + RouteSegment("//" + otherHost + "/echo/sr"),
                   "/echo/sr", otherHost});
  cases.push_back(
      {server.Main() + "/redirect-to/" + RouteSegment(server.Other() + "/redirect/1/echo/o"),
       "/echo/o", otherHost});
  // A raw UTF-8 Location, as some servers send it: its bytes, percent-encoded, are the target.
  cases.push_back({server.Main() + "/redirect-to/" + RouteSegment("/echo/\xC3\xA9"),
                   "/echo/%C3%A9", mainHost});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const std::string file = dir.path + "/echo.json";
    auto status = DownloadAsset(At(server.Main()), c.url, file);
    ASSERT_TRUE(status) << status.error().message;
    Echo echo = FromFile(file);
    EXPECT_EQ(echo.target, c.target);
    EXPECT_EQ(echo.Header("Host"), c.host);
  }
}

// --- what must not be sent --------------------------------------------------------------------------

TEST_F(ReleaseTest, OnlyHTTPSIsRequestedOrFollowed) {
  const std::string sentinel = server.Sentinel();
  const std::vector<std::string> bases = {
      "http://" + sentinel,
      "HTTP://" + sentinel,
      sentinel,
      "ftp://" + sentinel,
      server.Main() + "/redirect-to/" + RouteSegment("http://" + sentinel + "/x"),
      server.Main() + "/redirect-to/" + RouteSegment("hTTp://" + sentinel + "/x"),
  };
  for (const std::string& base : bases) {
    SCOPED_TRACE(base);
    EXPECT_FALSE(LatestRelease(At(base), "o/r"));
    const std::string file = dir.path + "/x";
    EXPECT_FALSE(DownloadAsset(At(server.Main()), base + "/asset.zip", file));
    EXPECT_FALSE(std::filesystem::exists(fs::PathFromUtf8(file)));
  }
  EXPECT_EQ(LogOf("/sentinel-log"), "");

  // The scheme is compared without regard to case.
  Result<ReleaseInfo> mixed = LatestRelease(At("HtTpS" + server.Main().substr(5) + "/echo"), "o/r");
  EXPECT_TRUE(mixed) << mixed.error().message;
}

TEST_F(ReleaseTest, UntrustedCertificatesAreRefused) {
  for (const char* port : {"UNTRUSTED_PORT", "WRONG_HOST_PORT"}) {
    SCOPED_TRACE(port);
    const std::string base = "https://localhost:" + server.Port(port);
    Result<ReleaseInfo> info = LatestRelease(At(base + "/echo"), "o/r");
    ASSERT_FALSE(info);
    EXPECT_TRUE(info.error().message.starts_with("Get \"" + base + "/echo/api")) << info.error().message;
    const std::string file = dir.path + "/x";
    EXPECT_FALSE(DownloadAsset(At(base), base + "/bytes/10", file));
    EXPECT_FALSE(std::filesystem::exists(fs::PathFromUtf8(file)));
  }
}

// --- the time limit -------------------------------------------------------------------------------

// Each slow answer would take `stall` to arrive; the limit must end the call well before that, so
// a busy machine has all of the difference as its margin.
TEST_F(ReleaseTest, TimeLimitCoversHeadAndBody) {
  using Clock = std::chrono::steady_clock;
  const auto limit = milliseconds(1500);
  // 50 chunks of 16 bytes, one every 200 ms: ten seconds of body.
  const std::string slowDocument = "/slow/200" + Answer(200, "OK", "{\"tag_name\":\"v1\",\"x\":\"" +
                                                                       std::string(780, 'a') + "\"}");
  struct Case {
    const char* name;
    std::string base;
    milliseconds stall;
  };
  const Case cases[] = {
      {"slow head", server.Main() + "/slow-head/10000/echo", seconds(10)},
      {"slow document", server.Main() + slowDocument, seconds(10)},
      {"slow after redirects", server.Main() + "/redirect/3" + slowDocument, seconds(10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Clock::time_point start = Clock::now();
    Result<ReleaseInfo> info = LatestRelease(WithTimeout(c.base, limit), "o/r");
    const auto elapsed = Clock::now() - start;
    ASSERT_FALSE(info);
    EXPECT_NE(info.error().message.find("timed out"), std::string::npos) << info.error().message;
    EXPECT_GE(elapsed, limit);
    EXPECT_LT(elapsed, c.stall / 2);
  }

  const std::string file = dir.path + "/slow.bin";
  const Clock::time_point start = Clock::now();
  auto status = DownloadAsset(WithTimeout(server.Main(), limit),
                                server.Main() + "/slow/200/bytes/800", file);
  const auto elapsed = Clock::now() - start;
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().message.find("timed out"), std::string::npos) << status.error().message;
  EXPECT_LT(elapsed, seconds(10) / 2);
  const std::string part = ReadTestFile(file).value_or("");
  EXPECT_GT(part.size(), 0u);
  EXPECT_LT(part.size(), 800u);
  EXPECT_EQ(part, KnownBytes(800).substr(0, part.size()));
}

// Peers that send one byte every 250 ms (the server's trickling relays): each receive gets
// something, so only a limit over the whole operation ends the call, in whichever part of the
// exchange the trickle starts.
TEST_F(ReleaseTest, TricklingPeersEndAtTheLimit) {
  using Clock = std::chrono::steady_clock;
  const auto limit = milliseconds(1500);
  const milliseconds stall(std::atoi(server.Get("TRICKLE_STALL_MS").c_str()));
  ASSERT_GT(stall, 4 * limit) << "TRICKLE_STALL_MS missing or short";
  auto relay = [&](const char* port) { return "https://localhost:" + server.Port(port); };
  const std::string viaProxy =
      "https://" + server.Get("PROXY_HOST") + ":" + server.Port("HTTPS_PORT") + "/echo";
  const std::string document = "{\"tag_name\":\"v1\",\"x\":\"" + std::string(300, 'a') + "\"}";
  struct Case {
    const char* name;
    std::string base;        // of the release query, or the download URL
    bool download;
    std::string proxy;       // HTTPS_PROXY
    const char* message;     // a part of the expected message
  };
  const Case cases[] = {
      {"handshake", relay("TRICKLE_HANDSHAKE_PORT") + "/echo", false, "", "timed out"},
      {"response head", relay("TRICKLE_HEAD_PORT") + "/echo", false, "", "timed out"},
      {"document inside one TLS record", relay("TRICKLE_BODY_PORT") + Answer(200, "OK", document),
       false, "", "timed out"},
      // What came of the error body before the limit is all the message has.
      {"error body", relay("TRICKLE_BODY_PORT") + Answer(404, "Not Found", std::string(300, 'e')),
       false, "", "request failed: 404 Not Found"},
      {"chunk-size line", relay("TRICKLE_BODY_PORT") + "/chunked" + Answer(200, "OK", document),
       false, "", "timed out"},
      {"proxy's CONNECT reply", viaProxy, false, "127.0.0.1:" + server.Port("TRICKLE_PROXY_PORT"),
       "timed out"},
      {"download inside one TLS record", relay("TRICKLE_BODY_PORT") + "/bytes/3000", true, "",
       "timed out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyEnvironment environment(c.proxy, "");
    const Client client = WithTimeout(c.base, limit);
    const Clock::time_point start = Clock::now();
    Status status;
    if (c.download) {
      if (auto asset = DownloadAsset(client, c.base, dir.path + "/trickled"); !asset) {
        status = std::unexpected(asset.error());
      }
    } else if (Result<ReleaseInfo> info = LatestRelease(client, "o/r"); !info) {
      status = std::unexpected(info.error());
    }
    const auto elapsed = Clock::now() - start;
    std::cout << "[ timing   ] " << c.name << ": "
              << std::chrono::duration_cast<milliseconds>(elapsed).count() << " ms\n";
    EXPECT_LT(elapsed, stall / 2) << "the trickle, not the limit, ended the call";
    EXPECT_GE(elapsed, limit);
    EXPECT_FALSE(status);
    if (!status) {
      EXPECT_NE(status.error().message.find(c.message), std::string::npos)
          << status.error().message;
    }
  }
}

// The handshake has a limit of its own within the operation's (ten seconds in the launcher), over
// the whole handshake, not each receive. The server's stall port says nothing for a minute, its
// trickling relay ends the trickle after TRICKLE_STALL_MS; the longer limit would end the call at
// 40 s: the call must end well before either.
TEST_F(ReleaseTest, HandshakeLimit) {
  using Clock = std::chrono::steady_clock;
  const milliseconds stall(std::atoi(server.Get("TRICKLE_STALL_MS").c_str()));
  ASSERT_GE(stall, seconds(10)) << "TRICKLE_STALL_MS missing or short";
  struct Case {
    const char* name;
    const char* port;
    https::ClientOptions options;
    const char* message;  // a part of the expected message
  };
  const Case cases[] = {
      {"handshake limit first", "STALL_PORT", {seconds(40), milliseconds(700)}, ""},
      {"operation limit first", "STALL_PORT", {milliseconds(700), seconds(40)}, "timed out"},
      {"trickled handshake", "TRICKLE_HANDSHAKE_PORT", {seconds(40), milliseconds(700)}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Clock::time_point start = Clock::now();
    Result<https::Response> response =
        https::Get("https://localhost:" + server.Port(c.port) + "/x", c.options);
    const auto elapsed = Clock::now() - start;
    ASSERT_FALSE(response);
    EXPECT_NE(response.error().message.find(c.message), std::string::npos)
        << response.error().message;
    EXPECT_GE(elapsed, milliseconds(600));
    EXPECT_LT(elapsed, std::min<milliseconds>(seconds(40), stall) / 2);
  }
}

// --- the proxy ------------------------------------------------------------------------------------

TEST_F(ReleaseTest, ProxyFromTheEnvironment) {
  const std::string proxyHost = server.Get("PROXY_HOST");
  const std::string viaProxy = "https://" + proxyHost + ":" + server.Port("HTTPS_PORT") + "/echo";
  const std::string proxy = "127.0.0.1:" + server.Port("PROXY_PORT");
  const std::string closed = server.Sentinel();  // a proxy that would fail every request
  struct Case {
    const char* name;
    std::string httpsProxy;
    std::string noProxy;
    std::string base;
    bool works;
  };
  const Case cases[] = {
      {"host:port proxy", proxy, "", viaProxy, true},
      {"http:// proxy", "http://" + proxy, "localhost", viaProxy, true},
      {"no proxy: the name is known only to the proxy", "", "", viaProxy, false},
      {"NO_PROXY names the host", proxy, "other.example," + proxyHost, viaProxy, false},
      {"NO_PROXY names the domain", proxy, ".test", viaProxy, false},
      {"NO_PROXY with the port", proxy, proxyHost + ":" + server.Port("HTTPS_PORT"), viaProxy, false},
      {"NO_PROXY with another port", proxy, proxyHost + ":1", viaProxy, true},
      {"NO_PROXY *", proxy, "*", viaProxy, false},
      {"localhost is never proxied", closed, "", server.Main() + "/echo", true},
      {"loopback is never proxied", closed, "", server.Other() + "/echo", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyEnvironment environment(c.httpsProxy, c.noProxy);
    Result<ReleaseInfo> info = LatestRelease(At(c.base), "o/r");
    EXPECT_EQ(info.has_value(), c.works) << (info ? info->TagName : info.error().message);
  }
  EXPECT_NE(LogOf("/proxy-log").find("CONNECT " + proxyHost + ":" + server.Port("HTTPS_PORT")),
            std::string::npos);
  EXPECT_EQ(LogOf("/sentinel-log"), "");
}

// --- HTTP/2 ---------------------------------------------------------------------------------------

// nginx speaks h2 where the platform's stack offers it (libcurl does; Wine's WinHTTP does not):
// the same operations work, and the status text takes the standard phrase.
TEST_F(ReleaseTest, HTTP2WhereTheStackOffersIt) {
  if (server.Port("H2_PORT").empty()) GTEST_SKIP() << "no nginx on this machine";
  const std::string base = "https://localhost:" + server.Port("H2_PORT");
  const std::string name = UniqueName("h2") + ".bin";
  fs::WriteTestFile(server.Get("FILES_DIR") + "/" + name, KnownBytes(300000));

  Result<https::Response> head = https::Get(base + "/" + name);
  ASSERT_TRUE(head) << head.error().message;
#ifndef _WIN32
  EXPECT_TRUE(head->http2);
#endif
  const std::string file = dir.path + "/h2.bin";
  auto status = DownloadAsset(At(base), base + "/" + name, file);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(ReadTestFile(file), KnownBytes(300000));

  status = DownloadAsset(At(base), base + "/missing-" + name, dir.path + "/missing");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "download failed: 404 Not Found");
#ifndef _WIN32
  // No standard phrase for 299: the code and a blank.
  status = DownloadAsset(At(base), base + "/status-299", dir.path + "/299");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "download failed: 299 ");
#endif
}

// --- passwords in messages --------------------------------------------------------------------------

TEST_F(ReleaseTest, MessagesNeverShowAPassword) {
  auto withUser = [](std::string url) {
    url.insert(url.find("//") + 2, "user:s3cret@");
    return url;
  };
  const std::vector<std::string> urls = {
      withUser("https://local host/x"),                                     // does not parse
      withUser("http://" + server.Sentinel() + "/x"),                        // not https
      withUser("https://localhost:" + server.Port("UNTRUSTED_PORT") + "/x"), // the TLS stack fails
      withUser(server.Main() + "/redirect-to/" + RouteSegment(withUser("http://" + server.Sentinel() + "/")) + "/x"),
      withUser(server.Main() + "/redirect/10/x"),                            // too many redirects
      withUser(server.Main() + "/slow-head/3000/x"),                         // time limit
      withUser(server.Main() + "/broken" + Answer(200, "OK", "{\"tag_name\":\"v")),  // cut short
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    const Client client = WithTimeout(url, seconds(1));
    Result<ReleaseInfo> info = LatestRelease(client, "o/r");
    auto status = DownloadAsset(client, url, dir.path + "/x");
    for (const std::string& message : {info ? std::string("no error") : info.error().message,
                                       status ? std::string("no error") : status.error().message}) {
      EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
      EXPECT_NE(message.find("user:xxxxx@"), std::string::npos) << message;
    }
  }
}

}  // namespace
}  // namespace quorvel::update
