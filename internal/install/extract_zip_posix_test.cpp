// POSIX-only behaviour of the extraction: the blocks reserved for an entry, seen through stat.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/fs/fs.h"
#include "internal/install/extract_zip.h"
#include "testing/test_temp_dir.h"
#include "testing/zipwriter.h"

namespace quorvel::install {
namespace {

// An entry that claims far more than its data holds must not leave the claim reserved on disk.
TEST(ExtractZipPosixTest, EntryThatFallsShortKeepsNoReservedRoom) {
  fs::TestTempDir dir;
  const std::string dst = dir.path + "/dst";
  ASSERT_TRUE(fs::MkdirAll(dst));
  {
    auto probe = fs::Create(dir.path + "/probe");
    ASSERT_TRUE(probe);
    if (auto reserved = fs::Preallocate(*probe, 1u << 20); !reserved) {
      GTEST_SKIP() << "this volume reserves no room: " << reserved.error().message;
    }
  }
  const std::vector<testing::ZipEntry> entries = {
      {.name = "short.bin", .data = "ten bytes.", .crc32 = 0, .uncompressedSize = 64u << 20}};
  fs::WriteTestFile(dir.path + "/a.zip", testing::WriteZip(entries));
  auto result = ExtractZip(dir.path + "/a.zip", dst);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "unexpected EOF");
  struct stat st {};
  ASSERT_EQ(::stat((dst + "/short.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 10);
  EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, 1u << 20);
}

}  // namespace
}  // namespace quorvel::install
