// Windows-only behaviour of the file-system layer: names Win32 would rewrite, sharing, error texts.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "internal/fs/fs.h"
#include "internal/fs/fs_internal_win.h"
#include "testing/test_temp_dir.h"

namespace quorvel::fs {
namespace {

std::span<const std::byte> Bytes(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(PathFromUtf8(dir))) {
    names.push_back(Utf8FromPath(item.path().filename()));
  }
  return names;
}

// Trailing dots and blanks and device names reach the system literally: the file made is the
// one whose name was checked.
TEST(FsWinTest, NamesWin32WouldRewriteAreKept) {
  for (const std::string name : {"dots...", "blank ", "CON", "nul.txt", "aux"}) {
    TestTempDir dir;
    const std::string path = dir.path + "\\" + name;
    {
      auto file = Create(path);
      ASSERT_TRUE(file) << name << ": " << file.error().message;
      ASSERT_TRUE(WriteAll(*file, Bytes("content")));
    }
    auto status = Stat(path);
    ASSERT_TRUE(status) << name;
    EXPECT_EQ(status->size, 7u) << name;
    EXPECT_EQ(Names(dir.path), std::vector<std::string>{name}) << name;
    EXPECT_TRUE(Remove(path)) << name;
  }
}

// While a file is open for reading nobody may open it for writing, so it cannot be truncated.
TEST(FsWinTest, OpenForReadingBlocksTruncation) {
  TestTempDir dir;
  const std::string path = dir / "archive.zip";
  {
    auto file = Create(path);
    ASSERT_TRUE(file);
    ASSERT_TRUE(WriteAll(*file, Bytes("archive bytes")));
  }
  auto reading = OpenRead(path);
  ASSERT_TRUE(reading);
  auto second = OpenRead(path);
  EXPECT_TRUE(second) << "readers share";
  auto writer = Create(path);
  ASSERT_FALSE(writer);
  EXPECT_TRUE(writer.error().message.starts_with("open " + path + ": ")) << writer.error().message;
  auto size = Size(*reading);
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, 13u);
  EXPECT_TRUE(IsSameFile(*reading, path));
  EXPECT_FALSE(IsSameFile(*reading, dir / "other"));
}

// The room a reservation takes, as the file system reports it, and what the trim gives back.
TEST(FsWinTest, PreallocateReservesRoomAndTrimGivesBackTheUnwritten) {
  TestTempDir dir;
  auto file = Create(dir / "reserved.bin");
  ASSERT_TRUE(file);
  auto allocated = [&] {
    FILE_STANDARD_INFO info{};
    EXPECT_TRUE(GetFileInformationByHandleEx(reinterpret_cast<HANDLE>(file->native),
                                             FileStandardInfo, &info, sizeof info));
    return static_cast<std::uint64_t>(info.AllocationSize.QuadPart);
  };
  auto reserved = Preallocate(*file, 8u << 20);
  if (!reserved && reserved.error().message.ends_with(Win32ErrorText(ERROR_CALL_NOT_IMPLEMENTED))) {
    GTEST_SKIP() << "no FileAllocationInfo here (Wine 8): " << reserved.error().message;
  }
  ASSERT_TRUE(reserved) << reserved.error().message;
  EXPECT_GE(allocated(), 8u << 20);
  ASSERT_TRUE(WriteAll(*file, Bytes("written")));
  ASSERT_TRUE(TrimToSize(*file));
  EXPECT_LT(allocated(), 1u << 20);
  auto size = Size(*file);
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, 7u);
}

TEST(FsWinTest, ErrorTexts) {
  const std::string notFound = Win32ErrorText(ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(notFound.empty());
  EXPECT_EQ(notFound.find_first_of("\r\n"), std::string::npos) << notFound;
  EXPECT_NE(notFound.back(), ' ');
  EXPECT_EQ(Win32ErrorText(0x20001234), "Windows error 536875572");
  EXPECT_EQ(ErrorFromWin32("open", "C:\\A\\x", ERROR_ACCESS_DENIED).message,
            "open C:\\A\\x: " + Win32ErrorText(ERROR_ACCESS_DENIED));
}

}  // namespace
}  // namespace quorvel::fs
