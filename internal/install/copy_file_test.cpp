/*
 * Runs CopyFile on real files in a fresh temporary directory per case, comparing whole contents
 * after a success and the start of the error message after a failure. The failure tests also pin
 * down which step fails first: opening the source, or creating the destination.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/fs/fs.h"
#include "internal/install/copy_file.h"
#include "testing/test_temp_dir.h"

namespace quorvel::install {
namespace {

using fs::ReadTestFile;
using fs::WriteTestFile;

TEST(CopyFileTest, Copies) {
  std::string large;
  // Counting numbers make the text differ from one buffer to the next, so a repeated or swapped
  // chunk would show. At 102,417 bytes or more it outgrows three 32 KiB buffers (98,304).
  for (int i = 0; large.size() < 100 * 1024 + 17; ++i) {
    large += std::to_string(i) + ",";
  }
  struct Case {
    std::string name;
    std::string content;
    std::optional<std::string> existing;  // already at dst
    std::string dst;                      // relative to the test's directory
  };
  const std::vector<Case> cases = {
      {"several buffers", large, std::nullopt, "out\\copy.bin"},
      {"empty source", "", std::nullopt, "copy.bin"},
      {"existing destination is truncated", "short", large, "copy.bin"},
      {"missing directories are created", "deep", std::nullopt, "a\\b\\c\\copy.exe"},
  };
  for (const auto& c : cases) {
    fs::TestTempDir dir;
    WriteTestFile(dir / "src.bin", c.content);
    if (c.existing) {
      WriteTestFile(dir / c.dst, *c.existing);
    }
    auto result = CopyFile(dir / "src.bin", dir / c.dst);
    ASSERT_TRUE(result) << c.name << ": " << result.error().message;
    // Compared inside EXPECT_TRUE so that a mismatch does not print 100 KiB of text.
    EXPECT_TRUE(ReadTestFile(dir / c.dst) == c.content) << c.name;
    EXPECT_TRUE(ReadTestFile(dir / "src.bin") == c.content) << c.name;
  }
}

TEST(CopyFileTest, MissingSourceCreatesNothing) {
  fs::TestTempDir dir;
  auto result = CopyFile(dir / "missing.exe", dir / "new\\quorvel.exe");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.starts_with("open " + (dir / "missing.exe") + ": "))
      << result.error().message;
  // The parent directory would exist if it were made before the source is opened.
  EXPECT_FALSE(fs::Stat(dir / "new"));
}

TEST(CopyFileTest, DestinationThatIsADirectoryFails) {
  fs::TestTempDir dir;
  WriteTestFile(dir / "src.bin", "x");
  ASSERT_TRUE(fs::MkdirAll(dir / "dst"));
  // The parent exists already, so the error comes from creating dst.
  auto result = CopyFile(dir / "src.bin", dir / "dst");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.starts_with("open " + (dir / "dst") + ": "))
      << result.error().message;
}

}  // namespace
}  // namespace quorvel::install
