// What the end-to-end tests of the real launcher under Wine set up before a start: the running
// release server and the stand-in applications' builds, a release served for one test alone, and
// an install directory as an installer leaves it. Windows tests only.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/crypto/sha256.h"
#include "testing/launcher_run_win.h"
#include "testing/release_server_env.h"
#include "testing/test_temp_dir.h"

namespace quorvel::testing {

// Reads the release server of stateDir into server. Fails when it is not running (the ctest
// fixture release_server starts it).
inline ::testing::AssertionResult ReadRunningServer(std::string_view stateDir,
                                                    ReleaseServer& server) {
  server = ReadReleaseServer(stateDir);
  if (!server.Running()) {
    return ::testing::AssertionFailure() << "release server not running (fixture release_server)";
  }
  return ::testing::AssertionSuccess();
}

// Reads the builds of the stand-in application (stand_in_app_win.cpp) from their host paths into
// oldApp and newApp. Fails when one is missing or the two are the same, since a test could then
// not tell which one a start installed.
inline ::testing::AssertionResult ReadStandIns(std::string_view oldBuild,
                                               std::string_view newBuild, std::string& oldApp,
                                               std::string& newApp) {
  oldApp = ReadAll(HostPath(oldBuild));
  newApp = ReadAll(HostPath(newBuild));
  if (oldApp.empty() || newApp.empty()) {
    return ::testing::AssertionFailure() << "no stand-in application at " << oldBuild << " or "
                                         << newBuild;
  }
  if (oldApp == newApp) {
    return ::testing::AssertionFailure() << "the old and the new stand-in are the same";
  }
  return ::testing::AssertionSuccess();
}

// A release served for one test alone.
struct PublishedRelease {
  std::vector<std::string> args;  // the launcher's arguments that ask for it
  std::string file;               // the archive's name on the server (its download log's key)
};

// What PublishRelease serves.
struct ReleaseToPublish {
  std::string owner;                 // the repository's owner, one for each test file
  std::string tag;
  std::string zip;                   // the archive's bytes
  std::string variant;               // ends the repository's name: one test's releases apart
  std::string route = "attachment";  // the server's download route for the archive
  std::string digest;                // the asset's "digest" member; none when empty
};

// Serves release.tag as the latest release of OWNER/OWNER-TEST+VARIANT, TEST the running test's
// name: a repository of this test and variant alone, so that tests running at the same time never
// see each other's releases. The archive goes to FILES_DIR\NAME.zip, served on ROUTE/NAME.zip, and
// is dated a minute ago, so that its validators are settled. Publishing the same variant again
// replaces both, the URL staying the same.
inline PublishedRelease PublishRelease(const ReleaseServer& server,
                                       const ReleaseToPublish& release) {
  using namespace std::chrono_literals;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string unique = release.owner + "-" + info->name() + release.variant;
  for (char& c : unique) {
    if (c == '/') c = '-';  // a parameterised test's name
  }
  const std::string file = unique + ".zip";
  const std::string zip = server.FilesDir() + "\\" + file;
  WriteAll(zip, release.zip);
  std::filesystem::last_write_time(fs::PathFromUtf8(zip),
                                   std::filesystem::file_time_type::clock::now() - 60s);
  std::string asset = R"({"name":"quorvel-windows.zip",)";
  if (!release.digest.empty()) asset += R"("digest":")" + release.digest + R"(",)";
  asset += R"("browser_download_url":"{{BASE}}/)" + release.route + "/" + file + R"("})";
  WriteAll(server.FilesDir() + "\\repos\\" + release.owner + "\\" + unique + ".json",
           R"({"tag_name":")" + release.tag + R"(","assets":[)" + asset + "]}");
  return {{"-base-url", server.BaseURL(), "-repo=" + release.owner + "/" + unique}, file};
}

// Makes dir an install directory as an installer leaves it: the launcher build at launcherBuild (a
// host path), a placeholder quorvel.exe and a file of the user's, user.ini ("mine").
inline void PrepareInstallDir(const fs::TestTempDir& dir, std::string_view launcherBuild) {
  std::filesystem::copy_file(fs::PathFromUtf8(HostPath(launcherBuild)),
                             fs::PathFromUtf8(dir / "quorvel_launcher.exe"));
  WriteAll(dir / "quorvel.exe", "installer's placeholder");
  WriteAll(dir / "user.ini", "mine");
}

// The SHA-256 of data as 64 lower-case hex digits; when the platform cannot hash, a failure of
// the test and 64 zeros.
inline std::string Sha256Hex(std::string_view data) {
  Result<crypto::SHA256> hash = crypto::NewSHA256();
  EXPECT_TRUE(hash);
  if (!hash) return std::string(64, '0');
  EXPECT_TRUE(crypto::Update(*hash, std::as_bytes(std::span(data.data(), data.size()))));
  const Result<crypto::Digest> digest = crypto::Finish(*hash);
  EXPECT_TRUE(digest);
  return digest ? crypto::Hex(*digest) : std::string(64, '0');
}

}  // namespace quorvel::testing
