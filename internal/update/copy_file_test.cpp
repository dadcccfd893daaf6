#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/fs/fs.h"
#include "internal/fs/test_temp_dir.h"
#include "internal/update/manager.h"

namespace quorvel::update {
namespace {

void WriteFile(const std::string& path, std::string_view content) {
  auto file = fs::Create(path);
  ASSERT_TRUE(file) << file.error().message;
  ASSERT_TRUE(fs::WriteAll(*file, std::as_bytes(std::span(content.data(), content.size()))));
}

std::optional<std::string> ReadFile(const std::string& path) {
  auto file = fs::OpenRead(path);
  if (!file) {
    return std::nullopt;
  }
  std::string content;
  std::vector<std::byte> buffer(10000);
  for (;;) {
    auto n = fs::Read(*file, buffer);
    if (!n || *n == 0) {
      return content;
    }
    content.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
}

TEST(CopyFileTest, Copies) {
  std::string large;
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
    WriteFile(dir / "src.bin", c.content);
    if (c.existing) {
      WriteFile(dir / c.dst, *c.existing);
    }
    auto result = CopyFile(dir / "src.bin", dir / c.dst);
    ASSERT_TRUE(result) << c.name << ": " << result.error().message;
    EXPECT_TRUE(ReadFile(dir / c.dst) == c.content) << c.name;
    EXPECT_TRUE(ReadFile(dir / "src.bin") == c.content) << c.name;
  }
}

TEST(CopyFileTest, MissingSourceCreatesNothing) {
  fs::TestTempDir dir;
  auto result = CopyFile(dir / "missing.exe", dir / "new\\quorvel.exe");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.starts_with("open " + (dir / "missing.exe") + ": "))
      << result.error().message;
  // The absent parent directory shows that the source is opened before the destination's
  // directories are made.
  EXPECT_FALSE(fs::Stat(dir / "new"));
}

TEST(CopyFileTest, DestinationThatIsADirectoryFails) {
  fs::TestTempDir dir;
  WriteFile(dir / "src.bin", "x");
  ASSERT_TRUE(fs::MkdirAll(dir / "dst"));
  auto result = CopyFile(dir / "src.bin", dir / "dst");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.starts_with("open " + (dir / "dst") + ": "))
      << result.error().message;
}

}  // namespace
}  // namespace quorvel::update
