/*
 * Checks how release tags are parsed, ordered and turned into an update decision. Each test walks
 * a table of rows and streams the row's tags into the failure message, so a broken row can be
 * found without a debugger. The parsing and ordering tests come first because the expectations of
 * the later ones rest on the same rules: a pre-release sorts below its release, and build metadata
 * does not count. The decision functions have three results, which the tables write as 1, 0 and
 * -1: true, false and an error. The tests share no state and can run in any order.
 */
#include "internal/update/version_order.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::update {
namespace {

TEST(ParseVersion, Grammar) {
  struct Case {
    std::string tag;
    bool version;
  };
  const Case cases[] = {
      {"1.2.3", true},
      {"v1.2.3", true},
      {"0.0.0", true},
      {"v1.0.0-alpha", true},
      {"1.0.0-alpha.1", true},
      {"1.0.0-0.3.7", true},
      {"1.0.0-x.7.z.92", true},
      {"1.0.0-x-y-z.--", true},
      {"1.0.0-alpha+001", true},
      {"1.0.0+20130313144700", true},
      {"1.0.0-beta+exp.sha.5114f85", true},
      {"1.0.0+21AF26D3----117B344092BD", true},
      {"1.0.0-0A.is.legal", true},
      {"99999999999999999999999.0.0", true},  // past 64 bits: still a number
      {"", false},
      {"v", false},
      {"V1.2.3", false},    // only a lower-case "v"
      {"vv1.2.3", false},
      {" 1.2.3", false},
      {"1.2.3 ", false},
      {"1.2", false},
      {"1.2.3.4", false},
      {"01.2.3", false},    // leading zeros
      {"1.02.3", false},
      {"1.2.03", false},
      {"1.2.3-01", false},  // a numeric pre-release identifier with a leading zero
      {"1.2.3-", false},
      {"1.2.3-alpha..1", false},
      {"1.2.3-alpha.", false},
      {"1.2.3+", false},
      {"1.2.3+a..b", false},
      {"1.2.3-al_pha", false},
      {"1.2.3+build+again", false},
      {"-1.2.3", false},
      {"1.-2.3", false},
      {"a.b.c", false},
      {"latest", false},
      {"nightly-2026-12-20", false},
      {"1.2.3\n", false},
  };
  for (const Case& c : cases) {
    // The quotes make the empty tag and stray blanks visible, as in "1.2.3 ". EXPECT rather than
    // ASSERT lets the remaining rows run after a failure.
    EXPECT_EQ(ParseVersion(c.tag).has_value(), c.version) << "\"" << c.tag << "\"";
  }
  // One tag with every part present. The leading "v" is dropped, the pre-release is split at its
  // dots into "rc" and "1", and the build metadata stays one string. The numbers are compared as
  // text, which is how a major number past 64 bits can parse at all.
  const auto parsed = ParseVersion("v10.20.30-rc.1+linux.7");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->major, "10");
  EXPECT_EQ(parsed->minor, "20");
  EXPECT_EQ(parsed->patch, "30");
  EXPECT_EQ(parsed->prerelease, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(parsed->build, "linux.7");
}

// Pairs (lower, higher) and (equal, equal) of tags; each is checked both ways round.
TEST(CompareVersions, Precedence) {
  struct Case {
    std::string a, b;
    int order;  // a against b: -1, 0, 1
  };
  const Case cases[] = {
      {"1.0.0", "2.0.0", -1},
      {"2.0.0", "2.1.0", -1},
      {"2.1.0", "2.1.1", -1},
      {"1.9.0", "1.10.0", -1},  // numbers, not text
      {"1.0.9", "1.0.10", -1},
      {"9.0.0", "10.0.0", -1},
      {"99999999999999999999.0.0", "100000000000000000000.0.0", -1},
      // The chain of the SemVer 2.0.0 text, each below the next.
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-alpha.beta", "1.0.0-beta", -1},
      {"1.0.0-beta", "1.0.0-beta.2", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-beta.11", "1.0.0-rc.1", -1},
      {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0.0-rc.1", "v1.0.0", -1},
      {"1.0.0-1", "1.0.0-a", -1},    // numeric below alphanumeric
      {"1.0.0-A", "1.0.0-a", -1},    // ASCII order
      {"1.0.0-a-b", "1.0.0-a.b", 1},  // one identifier "a-b" against "a" and "b"
      {"1.0.0-2", "1.0.0-10", -1},
      {"1.0.0-rc.9", "1.0.0-rc.10", -1},
      {"1.0.0-rc9", "1.0.0-rc10", 1},  // alphanumeric: compared as text
      {"2.0.0-alpha", "1.9.9", 1},     // the numbers come first
      {"1.0.0", "v1.0.0", 0},
      {"1.0.0+build.1", "1.0.0+build.2", 0},
      {"1.0.0-rc.1+a", "1.0.0-rc.1", 0},
  };
  for (const Case& c : cases) {
    const auto a = ParseVersion(c.a);
    const auto b = ParseVersion(c.b);
    // Both results are dereferenced below, so a tag that does not parse has to end the test here.
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    const auto there = CompareVersions(*a, *b);
    const auto back = CompareVersions(*b, *a);
    // Folds the comparison result into -1, 0 or 1, so that it can be matched with the table and
    // negated for the reverse direction.
    const int got = there < 0 ? -1 : there > 0 ? 1 : 0;
    const int gotBack = back < 0 ? -1 : back > 0 ? 1 : 0;
    EXPECT_EQ(got, c.order) << c.a << " against " << c.b;
    // Swapping the arguments must flip the sign: 1.9.0 against 1.10.0 gives -1, so 1.10.0 against
    // 1.9.0 must give 1. Rows with 0 must stay 0 both ways.
    EXPECT_EQ(gotBack, -c.order) << c.b << " against " << c.a;
  }
}

// Under Any the tags are compared as text, so "2.0.0" replaces an installed "v2.0.0"; under SemVer
// the two are the same version and nothing is done. An older release or a tag that is no version
// is an error under SemVer, not a plain false.
TEST(IsUpdate, UnderEachOrder) {
  struct Case {
    VersionOrder order;
    std::string installed, tag;
    int outcome;            // 1: install, 0: nothing to do, -1: refused
    // Read for refused rows alone; the default lets the other rows leave it out.
    std::string error = "";
  };
  const Case cases[] = {
      {VersionOrder::Any, "v2.0.0", "v1.4.9", 1},  // a downgrade is an update by difference
      {VersionOrder::Any, "v2.0.0", "V2.0.0", 1},
      {VersionOrder::Any, "v2.0.0", "nightly", 1},
      {VersionOrder::Any, "v2.0.0", "v2.0.0", 0},
      {VersionOrder::Any, "v2.0.0", "2.0.0", 1},
      {VersionOrder::SemVer, "v2.0.0", "v2.0.1", 1},
      {VersionOrder::SemVer, "v2.0.0", "v2.1.0-rc.1", 1},
      {VersionOrder::SemVer, "v2.0.0-rc.1", "v2.0.0", 1},
      {VersionOrder::SemVer, "v2.0.0", "v2.0.0", 0},
      {VersionOrder::SemVer, "v2.0.0", "2.0.0", 0},
      {VersionOrder::SemVer, "v2.0.0", "v2.0.0+rebuilt", 0},
      {VersionOrder::SemVer, "v2.0.0", "v1.4.9", -1,
       "release v1.4.9 is older than the installed v2.0.0"},
      {VersionOrder::SemVer, "v2.0.0", "v2.0.0-rc.1", -1,
       "release v2.0.0-rc.1 is older than the installed v2.0.0"},
      {VersionOrder::SemVer, "v2.0.0", "nightly", -1,
       "release tag \"nightly\" is not a semantic version"},
      {VersionOrder::SemVer, "v2.0.0", "V3.0.0", -1,
       "release tag \"V3.0.0\" is not a semantic version"},
      {VersionOrder::SemVer, "dev", "v3.0.0", -1,
       "the installed version \"dev\" is not a semantic version"},
  };
  for (const Case& c : cases) {
    const Result<bool> update = IsUpdate(c.order, c.installed, c.tag);
    const std::string name = std::string(c.order == VersionOrder::Any ? "any " : "semver ") +
                             c.installed + " -> " + c.tag;
    if (c.outcome < 0) {
      // Tests whether the Result holds a value, not the bool inside it. It must stop the test on a
      // value, because error() is read next.
      ASSERT_FALSE(update) << name;
      EXPECT_EQ(update.error().message, c.error) << name;
    } else {
      // The streamed operands are evaluated when the assertion fails, so error() is not called on
      // a success.
      ASSERT_TRUE(update) << name << ": " << update.error().message;
      EXPECT_EQ(*update, c.outcome == 1) << name;
    }
  }
}

// The label is "v0.1.1" in every row. Under SemVer a recorded version replaces it as the baseline,
// while the record "nightly" falls back to it: "v0.1.0" is refused and "v0.2.0" goes on. A tag
// spelled exactly like the record goes on even when it is no version.
TEST(GoesOn, WithAndWithoutARecord) {
  // Named locals, because the table keeps pointers to them; they must outlive it.
  const std::string v2 = "v2.0.0";
  const std::string nightly = "nightly";
  struct Case {
    VersionOrder order;
    const std::string* recorded;
    std::string tag;
    int outcome;  // 1: goes on, 0: nothing to do, -1: refused
  };
  const Case cases[] = {
      {VersionOrder::Any, nullptr, "v0.1.1", 0},  // the label itself
      {VersionOrder::Any, nullptr, "v0.1.0", 1},
      {VersionOrder::Any, &v2, "v1.4.9", 1},      // any difference from the label
      {VersionOrder::SemVer, nullptr, "v0.1.0", -1},
      {VersionOrder::SemVer, nullptr, "v1.4.9", 1},  // above the label
      {VersionOrder::SemVer, &v2, "v1.4.9", -1},     // below the recorded release
      {VersionOrder::SemVer, &v2, "v2.0.0", 1},      // the recorded release: looked at again
      {VersionOrder::SemVer, &v2, "2.0.0", 0},       // its version under another tag
      {VersionOrder::SemVer, &v2, "v2.0.1", 1},
      {VersionOrder::SemVer, &nightly, "v0.1.0", -1},  // a record without a version: the label
      {VersionOrder::SemVer, &nightly, "v0.2.0", 1},
      {VersionOrder::SemVer, &nightly, "nightly", 1},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.order == VersionOrder::Any ? "any " : "semver ") +
                             (c.recorded ? *c.recorded : "-") + " -> " + c.tag;
    const Result<bool> goes = GoesOn(c.order, "v0.1.1", c.recorded, c.tag);
    if (c.outcome < 0) {
      // Any error passes here; the wording is not compared.
      EXPECT_FALSE(goes) << name;
    } else {
      ASSERT_TRUE(goes) << name << ": " << goes.error().message;
      EXPECT_EQ(*goes, c.outcome == 1) << name;
    }
  }
}

TEST(HighestVersion, PassesOverTagsThatAreNone) {
  struct Case {
    std::vector<std::string_view> tags;
    // An index into tags as given, with the skipped ones counted: "nightly", "v1.0.0" gives 1. It
    // is empty when no tag is a version.
    std::optional<std::size_t> highest;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{"nightly", "latest"}, std::nullopt},
      {{"v1.4.9", "v2.0.0", "v1.5.0"}, 1},
      {{"v2.1.0-rc.1", "v2.0.0"}, 0},
      {{"v2.0.0", "v2.1.0-rc.1"}, 1},
      {{"nightly", "v1.0.0"}, 1},
      {{"v2.0.0+a", "2.0.0", "v2.0.0+b"}, 0},  // equal versions: the first
  };
  for (const Case& c : cases) {
    // A vector has no stream operator, so gtest's own printer writes the list.
    EXPECT_EQ(HighestVersion(c.tags), c.highest) << ::testing::PrintToString(c.tags);
  }
}

}  // namespace
}  // namespace quorvel::update
