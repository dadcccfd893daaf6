#include "internal/update/highest_version.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/fs/fs.h"
#include "testing/test_temp_dir.h"

namespace quorvel::update {
namespace {

TEST(HighestVersionRecord, RisesAndNeverFalls) {
  fs::TestTempDir dir;
  const std::string path = dir / ".highest";
  EXPECT_EQ(ReadHighestVersion(path), std::nullopt);
  EXPECT_TRUE(CheckNotBelowHighest(path, "v0.0.1"));  // no record: nothing is below it

  struct Step {
    std::string raise;
    std::string after;
  };
  // The steps share one file and build on each other, so their order matters: v1.9.9 is kept out
  // only because v2.0.0 came before it.
  const Step steps[] = {
      {"v1.5.0", "v1.5.0"},
      {"v2.0.0-rc.1", "v2.0.0-rc.1"},
      {"v2.0.0", "v2.0.0"},
      {"v1.9.9", "v2.0.0"},         // lower: kept as it was
      {"2.0.0+again", "v2.0.0"},    // equal: kept as it was
      {"v10.0.0", "v10.0.0"},
  };
  for (const Step& s : steps) {
    ASSERT_TRUE(RaiseHighestVersion(path, s.raise)) << s.raise;
    EXPECT_EQ(ReadHighestVersion(path), s.after) << s.raise;
    // Pins the exact bytes on disk, since a changed layout would make records already written
    // unreadable.
    EXPECT_EQ(fs::ReadTestFile(path), "quorvel highest version 1\n" + s.after + "\n");
    EXPECT_FALSE(fs::ReadTestFile(path + ".new")) << "the staged record is renamed into place";
  }
  EXPECT_TRUE(CheckNotBelowHighest(path, "v10.0.0"));
  EXPECT_TRUE(CheckNotBelowHighest(path, "10.0.0+b"));
  // A pre-release ranks below its own release but above lower ones: v10.0.1-rc.1 passes against
  // v10.0.0, while v10.0.0-rc.9 is refused.
  EXPECT_TRUE(CheckNotBelowHighest(path, "v10.0.1-rc.1"));
  const Status below = CheckNotBelowHighest(path, "v10.0.0-rc.9");
  ASSERT_FALSE(below);
  EXPECT_EQ(below.error().message,
            "release v10.0.0-rc.9 is older than v10.0.0, the highest version installed here");
  const Status none = CheckNotBelowHighest(path, "nightly");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "release tag \"nightly\" is not a semantic version");
  // A tag that does not parse must fail before any write, so the record still names v10.0.0
  // afterwards.
  EXPECT_FALSE(RaiseHighestVersion(path, "nightly"));
  EXPECT_EQ(ReadHighestVersion(path), "v10.0.0");
}

// The writer and the reader keep one rule: the reader takes exactly the texts the writer writes.
// A tag the writer refuses was never in a record, and a record the writer would write is never
// too long for its reader (1 KiB).
TEST(HighestVersionRecord, WriterAndReaderAgree) {
  struct Case {
    std::string tag;
    bool written;
  };
  const Case cases[] = {
      {"v1.2.3", true},
      {"1.0.0-rc.1+build.5", true},
      {"v1.0.0-" + std::string(990, 'a'), true},
      {"v1.0.0-" + std::string(1000, 'a'), false},  // a version, but longer than the reader reads
      {"v1.0.0\t", false},
      {"v1.0.0\x7F", false},
      {"v1.0.0\nv9.0.0", false},
      {"nightly", false},
      {"", false},
  };
  for (const Case& c : cases) {
    const std::string name = ::testing::PrintToString(c.tag.substr(0, 20));
    const Result<std::string> text = FormatHighestVersion(c.tag);
    const std::string raw = "quorvel highest version 1\n" + c.tag + "\n";
    EXPECT_EQ(text.has_value(), c.written) << name;
    EXPECT_EQ(ParseHighestVersion(raw), c.written ? std::optional(c.tag) : std::nullopt) << name;
    if (text) {
      EXPECT_EQ(*text, raw) << name;
    }
    fs::TestTempDir dir;
    const std::string path = dir / ".highest";
    EXPECT_EQ(RaiseHighestVersion(path, c.tag).has_value(), c.written) << name;
    EXPECT_EQ(ReadHighestVersion(path), c.written ? std::optional(c.tag) : std::nullopt) << name;
  }
}

TEST(HighestVersionRecord, DamagedRecordIsNone) {
  const std::string whole = "quorvel highest version 1\nv2.0.0\n";
  const std::string cases[] = {
      "",
      whole.substr(0, whole.size() - 1),  // cut before its last line break
      whole.substr(0, 20),
      "quorvel highest version 2\nv2.0.0\n",
      "quorvel highest version 1\nnightly\n",
      "quorvel highest version 1\nv2.0.0\nv3.0.0\n",
      "quorvel highest version 1\n" + std::string(2000, '1') + "\n",
      "quorvel highest version 1\nv2.0.0\r\n",
      "quorvel highest version 1\r\nv2.0.0\n",
  };
  for (const std::string& text : cases) {
    fs::TestTempDir dir;
    const std::string path = dir / ".highest";
    fs::WriteTestFile(path, text);
    EXPECT_EQ(ReadHighestVersion(path), std::nullopt) << ::testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace quorvel::update
