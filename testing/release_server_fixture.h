// What every test of an install against the release server starts from: the server read from
// endpoints.env, a release client pointed at it and an install directory with the old application.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/https/client.h"
#include "internal/update/release.h"
#include "testing/fetch_text.h"
#include "testing/release_server_env.h"
#include "testing/test_temp_dir.h"

namespace quorvel::testing {

// Reads the server of stateDir into server, points client at its main port and writes "old" as
// dir\quorvel.exe. Fails when the server is not running (the ctest fixture release_server
// starts it).
inline ::testing::AssertionResult StartAgainstServer(std::string_view stateDir,
                                                      ReleaseServer& server,
                                                      update::Client& client,
                                                      const fs::TestTempDir& dir) {
  server = ReadReleaseServer(stateDir);
  if (!server.Running()) {
    return ::testing::AssertionFailure() << "release server not running (fixture release_server)";
  }
  client.BaseURL = server.BaseURL();
  fs::WriteTestFile(dir / "quorvel.exe", "old");
  return ::testing::AssertionSuccess();
}

// The body of a GET of path on the server, as text; a request that fails is a test failure.
inline std::string FetchFromServer(const ReleaseServer& server, std::string_view path) {
  Result<Fetched> fetched = Fetch(server.BaseURL() + std::string(path));
  EXPECT_TRUE(fetched) << path << ": " << fetched.error().message;
  return fetched ? std::move(fetched->body) : std::string();
}

// The server's log of the download requests for the file name, a line each: "ROUTE STATUS
// BODY-BYTES" and the validators and range the request carried (" Name=value").
inline std::vector<std::string> DownloadLog(const ReleaseServer& server, std::string_view name) {
  std::vector<std::string> lines;
  std::istringstream in(FetchFromServer(server, "/download-log/" + std::string(name)));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace quorvel::testing
