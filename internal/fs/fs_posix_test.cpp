// POSIX-only behaviour of the file-system layer: the blocks a reservation takes and gives back.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "internal/fs/fs.h"
#include "testing/test_temp_dir.h"

namespace quorvel::fs {
namespace {

// st_blocks counts units of 512 bytes on the usual systems, so the product is the room taken on
// disk, which st_size would not show. A failed stat is recorded and yields 0.
std::uint64_t AllocatedBytes(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

TEST(FsPosixTest, PreallocateReservesBlocksAndTrimGivesBackTheUnwritten) {
  TestTempDir dir;
  const std::string path = dir.path + "/reserved.bin";
  auto file = Create(path);
  ASSERT_TRUE(file);
  auto reserved = Preallocate(*file, 8u << 20);
  if (!reserved) {
    GTEST_SKIP() << "this volume reserves no room: " << reserved.error().message;
  }
  EXPECT_GE(AllocatedBytes(path), 8u << 20);
  // The count of 7 leaves out the literal's terminating NUL.
  ASSERT_TRUE(WriteAll(*file, std::as_bytes(std::span("written", 7))));
  ASSERT_TRUE(TrimToSize(*file));
  // Seven bytes need far less than 1 MiB, so this passes only once the 8 MiB reservation is given
  // back.
  EXPECT_LT(AllocatedBytes(path), 1u << 20);
  auto size = Size(*file);
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, 7u);
}

}  // namespace
}  // namespace quorvel::fs
