// What every test of an install against the release server starts from: the server read from
// endpoints.env, a release client pointed at it and an install directory with the old application.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "internal/update/release.h"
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

}  // namespace quorvel::testing
