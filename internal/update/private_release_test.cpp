// A private release server (the test server's /private/ routes answer like Gitea for a private
// repository or a server that requires sign-in), with and without the access token: the release
// query and the download, the same on the host and under Wine.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "internal/update/release.h"
#include "testing/download_asset.h"
#include "testing/release_server_env.h"
#include "testing/test_temp_dir.h"

namespace quorvel::update {
namespace {

testing::ReleaseServer Server() {
  testing::ReleaseServer server = testing::ReadReleaseServer(QUORVEL_TEST_SERVER_DIR);
  EXPECT_TRUE(server.Running()) << "no release server in " << QUORVEL_TEST_SERVER_DIR
                                << ": run through ctest (fixture release_server)";
  return server;
}

TEST(PrivateServer, ReleaseQueryNeedsTheTokenAndShowsItNowhere) {
  const testing::ReleaseServer server = Server();
  const std::string token = server.Value("READ_TOKEN");
  ASSERT_FALSE(token.empty());
  struct Case {
    const char* name;
    const char* route;  // what an anonymous caller gets
    std::string token;
    const char* fails;  // the start of the error, nullptr: the release
  };
  const Case cases[] = {
      {"private repository, anonymous", "/private/404", "", "request failed: 404 Not Found: {"},
      {"sign-in required, anonymous", "/private/403", "",
       "request failed: 403 Forbidden: {\"message\":\"Only signed in user is allowed to call APIs.\"}"},
      {"private repository, another token", "/private/404", "0000deadbeef",
       "request failed: 404 Not Found: {"},
      {"private repository with the token", "/private/404", token, nullptr},
      {"sign-in required with the token", "/private/403", token, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Client client{.BaseURL = server.BaseURL() + c.route + "/", .accessToken = c.token};
    Result<ReleaseInfo> release = LatestRelease(client, "acme/widget");
    if (c.fails) {
      ASSERT_FALSE(release);
      EXPECT_TRUE(release.error().message.starts_with(c.fails)) << release.error().message;
      EXPECT_EQ(release.error().message.find(token), std::string::npos) << release.error().message;
    } else {
      ASSERT_TRUE(release) << release.error().message;
      EXPECT_FALSE(release->TagName.empty());
    }
  }
}

// The download from the base URL's origin carries the token; the storage a 303 hands it to gets
// none and needs none (the https tests show that no header goes there).
TEST(PrivateServer, DownloadFromTheOriginAndThroughStorage) {
  const testing::ReleaseServer server = Server();
  const std::string token = server.Value("READ_TOKEN");
  const std::string name =
      "private-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
      ".zip";
  const std::string content = "private archive bytes";
  fs::WriteTestFile(server.FilesDir() + "/" + name, content);
  const fs::TestTempDir dir;
  const std::string dstText = dir / name;
  const std::filesystem::path dst = fs::PathFromUtf8(dstText);
  const std::string base = server.BaseURL() + "/private/404";
  struct Case {
    const char* name;
    std::string url;
    std::string token;
    const char* fails;
  };
  const Case cases[] = {
      {"origin, anonymous", base + "/files/" + name, "", "download failed: 404 Not Found"},
      {"origin with the token", base + "/files/" + name, token, nullptr},
      {"303 to storage on another port", base + "/storage/" + name, token, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dst);
    const Client client{.BaseURL = server.BaseURL() + "/private/404", .accessToken = c.token};
    Result<testing::DownloadedAsset> got = testing::DownloadAsset(client, c.url, dstText);
    if (c.fails) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, c.fails);
      EXPECT_FALSE(std::filesystem::exists(dst));
    } else {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(got->size, content.size());
      EXPECT_EQ(fs::ReadTestFile(dstText), content);
    }
  }
}

}  // namespace
}  // namespace quorvel::update
