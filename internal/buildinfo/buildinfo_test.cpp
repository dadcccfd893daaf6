/*
 * Compares the linked stamps with QUORVEL_EXPECTED_ macros, so a value lost on its way into the
 * program shows up as a mismatch.
 */
#include "internal/buildinfo/buildinfo.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace quorvel::buildinfo {
namespace {

// The stamps must reach the program as the build set them, not as placeholders.
TEST(BuildInfo, CarriesTheBuildsStamps) {
  EXPECT_EQ(Version, QUORVEL_EXPECTED_VERSION);
  EXPECT_EQ(BuildTime, QUORVEL_EXPECTED_BUILD_TIME);
  // Equality alone would pass if both sides were malformed alike; regex_match must cover the whole
  // text.
  EXPECT_TRUE(std::regex_match(std::string(BuildTime),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
      << BuildTime;
  EXPECT_EQ(DefaultBaseURL, QUORVEL_EXPECTED_BASE_URL);
  EXPECT_EQ(DefaultRepo, QUORVEL_EXPECTED_REPO);
  EXPECT_EQ(DefaultAsset, QUORVEL_EXPECTED_ASSET);
  // Any word other than "semver" expects false.
  EXPECT_EQ(SemVerOrder, std::string(QUORVEL_EXPECTED_ORDER) == "semver");
  EXPECT_EQ(PrereleaseChannel, std::string(QUORVEL_EXPECTED_CHANNEL) == "prerelease");
  EXPECT_EQ(RequireTagSignature, QUORVEL_EXPECTED_REQUIRE_TAG_SIGNATURE == 1);
  EXPECT_EQ(AppExe, QUORVEL_EXPECTED_APP_EXE);
}

}  // namespace
}  // namespace quorvel::buildinfo
