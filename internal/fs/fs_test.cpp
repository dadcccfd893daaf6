/*
 * Checks the file-system layer in two ways: path conversion as pure text against a current
 * directory passed in, and the file operations on real files in a temporary directory that each
 * FsTest has to itself. WriteFile and ReadFile go through the layer under test, so a content check
 * covers creating, writing, opening and reading together. Expected failures are judged by the
 * returned error, and where the operation and path matter, by the start of its message.
 */
#include "internal/fs/fs.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "internal/common/utf.h"
#include "testing/test_temp_dir.h"

namespace quorvel::fs {
namespace {

// The span borrows the text, which must outlive it. The length comes from the view, so embedded
// NULs are kept.
std::span<const std::byte> Bytes(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

// A failed ASSERT leaves only this helper: the calling test goes on and meets the failure again in
// its own checks.
void WriteFile(const std::string& path, std::string_view content) {
  auto file = Create(path);
  ASSERT_TRUE(file) << file.error().message;
  ASSERT_TRUE(WriteAll(*file, Bytes(content)));
}

// A failed open returns its message in angle brackets, so that the caller's comparison fails and
// shows the reason. A failed read ends the loop just as the end of the file does, and returns what
// came before it.
std::string ReadFile(const std::string& path) {
  auto file = OpenRead(path);
  if (!file) {
    return "<" + file.error().message + ">";
  }
  std::string content;
  std::vector<std::byte> buffer(7);  // small, so that reads take several rounds
  for (;;) {
    auto n = Read(*file, buffer);
    if (!n || *n == 0) {
      break;
    }
    content.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
  return content;
}

std::string Lower(std::string text) {
  // The parameter is unsigned char because tolower is undefined for negative values other than
  // EOF, which bytes above 0x7F are where char is signed.
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

TEST(ExtendedLengthPathTest, Table) {
  const std::string longName(300, 'n');
  struct Case {
    std::string path;
    std::string currentDir;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"C:\\A\\x", "C:\\cur", "\\\\?\\C:\\A\\x"},
      {"C:/A//b/./../x/", "C:\\cur", "\\\\?\\C:\\A\\x"},
      {"C:\\", "C:\\cur", "\\\\?\\C:\\"},
      // Win32 would drop the trailing dot and blank and open the device: the literal form keeps
      // the name that was checked.
      {"C:\\A\\x. ", "C:\\cur", "\\\\?\\C:\\A\\x. "},
      {"C:\\A\\CON", "C:\\cur", "\\\\?\\C:\\A\\CON"},
      {"C:\\A\\" + longName, "C:\\cur", "\\\\?\\C:\\A\\" + longName},
      {"\\\\srv\\share\\a\\..\\b", "C:\\cur", "\\\\?\\UNC\\srv\\share\\b"},
      {"//srv/share/x", "C:\\cur", "\\\\?\\UNC\\srv\\share\\x"},
      {"\\\\?\\C:\\A\\..\\x", "C:\\cur", "\\\\?\\C:\\A\\..\\x"},
      {"\\\\.\\COM1", "C:\\cur", "\\\\.\\COM1"},
      {"rel\\x", "C:\\cur", "\\\\?\\C:\\cur\\rel\\x"},
      {"", "C:\\cur", "\\\\?\\C:\\cur"},
      {"..\\..\\..\\x", "C:\\cur", "\\\\?\\C:\\x"},
      {"a/../c:", "C:\\cur", "\\\\?\\C:\\cur\\c:"},
      {"\\x", "D:\\cur", "\\\\?\\D:\\x"},
      {"\\x", "\\\\srv\\share\\cur", "\\\\?\\UNC\\srv\\share\\x"},
      {"x", "\\\\srv\\share\\cur", "\\\\?\\UNC\\srv\\share\\cur\\x"},
      {"c:x", "C:\\cur", "\\\\?\\C:\\cur\\x"},
      {"D:x", "C:\\cur", "\\\\?\\D:\\x"},
      // Any one character before ":" is a drive, as the path rules say, not only an ASCII one.
      {"\xC3\xA9:\\a", "C:\\cwd", "\\\\?\\\xC3\xA9:\\a"},
      {"\xC3\xA9:x", "\xC3\xA9:\\cwd", "\\\\?\\\xC3\xA9:\\cwd\\x"},
  };
  for (const auto& c : cases) {
    auto got = ExtendedLengthPath(c.path, c.currentDir);
    ASSERT_TRUE(got) << c.path << ": " << got.error().message;
    EXPECT_EQ(Utf16ToUtf8(*got), c.want) << "path " << c.path << " in " << c.currentDir;
  }
}

TEST(ExtendedLengthPathTest, InvalidUtf8BecomesReplacementAndNulIsRefused) {
  // The literal is split because a hex escape takes every hex digit that follows, and "b" is one.
  // The byte 0xFF never occurs in valid UTF-8, so exactly one U+FFFD must stand in its place.
  auto replaced = ExtendedLengthPath("C:\\a\xff" "b", "C:\\");
  ASSERT_TRUE(replaced);
  EXPECT_EQ(*replaced, u"\\\\?\\C:\\a\uFFFDb");

  // The explicit length of 6 carries the view past the NUL; without it the path would be a valid
  // "C:\a".
  auto refused = ExtendedLengthPath(std::string_view("C:\\a\0b", 6), "C:\\");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "invalid argument");

  // The system's limit is 32767 UTF-16 units for the whole extended-length path.
  const std::string fits = "C:\\" + std::string(32767 - 7, 'x');
  auto longest = ExtendedLengthPath(fits, "C:\\");
  ASSERT_TRUE(longest);
  EXPECT_EQ(longest->size(), 32767u);
  EXPECT_FALSE(ExtendedLengthPath(fits + "y", "C:\\"));
}

struct FsTest : ::testing::Test {
  TestTempDir dir;
};

// An archive may name an entry nested thousands of levels deep: creating its parents must not
// cost a stack frame per level. On a 32 KiB stack a recursion through 300 levels overflows.
TEST_F(FsTest, MkdirAllOfADeeplyNestedPathNeedsLittleStack) {
  // Shared with the thread by pointer and without a lock: the test reads it again only after the
  // join.
  struct Job {
    std::string path;
    Status made;
  } job{.path = dir.path, .made = {}};
  std::vector<std::string> levels;
  for (int i = 0; i < 300; ++i) {
    job.path += "\\d";
    // Keeps each prefix of the path, outermost first, for the removal at the end.
    levels.push_back(job.path);
  }
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  // 32768 bytes over 300 levels leave about 109 bytes a level, less than a recursive call handling
  // a path would need.
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 32 * 1024), 0);
  pthread_t thread;
  auto run = [](void* context) -> void* {
    auto& j = *static_cast<Job*>(context);
    j.made = MkdirAll(j.path);
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, &job), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attributes);
  // The path alone is over 600 bytes long, so the message is cut for printing.
  ASSERT_TRUE(job.made) << job.made.error().message.substr(0, 200);
  EXPECT_TRUE(Stat(job.path));
  // Innermost first, since Remove refuses a directory that is not empty.
  for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
    (void)Remove(*it);  // tidying only: the temporary directory goes with the test all the same
  }
}

TEST_F(FsTest, MkdirAll) {
  WriteFile(dir / "file", "x");
  struct Case {
    std::string name;
    std::string path;
    std::string errorPrefix;  // empty: success, and path is a directory afterwards
  };
  // The rows share one directory and run in order: "again" relies on the directories that "nested
  // parents" has made.
  const std::vector<Case> cases = {
      {"existing", dir.path, ""},
      {"nested parents", dir / "a\\b\\c", ""},
      {"trailing separator", dir / "t\\u\\", ""},
      {"again", dir / "a\\b\\c", ""},
      {"is a file", dir / "file", "mkdir " + (dir / "file") + ": "},
      // The parent that is a file is the one named.
      {"parent is a file", dir / "file\\sub\\deeper", "mkdir "},
  };
  for (const auto& c : cases) {
    auto result = MkdirAll(c.path);
    if (c.errorPrefix.empty()) {
      ASSERT_TRUE(result) << c.name << ": " << result.error().message;
      auto status = Stat(c.path);
      ASSERT_TRUE(status) << c.name;
      EXPECT_TRUE(status->isDirectory) << c.name;
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_TRUE(result.error().message.starts_with(c.errorPrefix))
          << c.name << ": " << result.error().message;
      // The last row's prefix is only "mkdir ", so these two searches do the work there: the
      // message must name "file", the element in the way, and not the "sub" below it.
      EXPECT_NE(result.error().message.find("file"), std::string::npos) << c.name;
      EXPECT_EQ(result.error().message.find("sub"), std::string::npos) << c.name;
    }
  }
  // The refused calls must not have replaced or emptied the file in their way.
  EXPECT_EQ(ReadFile(dir / "file"), "x");
}

TEST_F(FsTest, CreateTruncatesAndReadsBack) {
  const std::string path = dir / "data.bin";
  WriteFile(path, "a long first content");
  // Shorter than the first content on purpose: without truncation the file would read "shortg
  // first content".
  WriteFile(path, "short");
  EXPECT_EQ(ReadFile(path), "short");

  auto file = OpenRead(path);
  ASSERT_TRUE(file);
  auto size = Size(*file);
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, 5u);
  std::vector<std::byte> buffer(10);
  // Offset 2 of 5 bytes leaves three, so a buffer of 10 is filled in part, and that is a success
  // with a short count.
  auto n = ReadAt(*file, buffer, 2);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), *n), "ort");
  // Reading exactly at the end is no error either: it succeeds with 0 bytes.
  n = ReadAt(*file, buffer, 5);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);

  auto status = Stat(path);
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->isDirectory);
  EXPECT_EQ(status->size, 5u);
}

// Reserving room, or failing to, changes neither the size nor the bytes of the file, also where
// the file is already longer than the reservation; the file holds exactly what was written.
TEST_F(FsTest, PreallocateKeepsSizeAndContent) {
  struct Case {
    std::string name;
    std::string before;  // written before the reservation
    std::uint64_t reserve;
    std::string after;  // written after it
  };
  // The second row would lose 90 of its 100 bytes if the reservation were applied as the file's
  // size.
  const std::vector<Case> cases = {
      {"empty file", "", 4u << 20, "ten bytes!"},
      {"reserved less than written", std::string(100, 'x'), 10, "yz"},
      {"nothing reserved", "", 0, "a"},
      {"nothing written", "", 1u << 20, ""},
  };
  for (const auto& c : cases) {
    const std::string path = dir / "reserved.bin";
    {
      // Every row reuses the same path, so Create has to empty what the row before left. The inner
      // scope closes the file before it is read back.
      auto file = Create(path);
      ASSERT_TRUE(file) << c.name;
      ASSERT_TRUE(WriteAll(*file, Bytes(c.before))) << c.name;
      // A volume that cannot reserve (Wine has no FileAllocationInfo) leaves the file as it was.
      (void)Preallocate(*file, c.reserve);
      auto size = Size(*file);
      ASSERT_TRUE(size) << c.name;
      EXPECT_EQ(*size, c.before.size()) << c.name;
      // The new bytes must follow the old ones directly and not the reserved room: 100 "x" and
      // "yz" give 102 bytes.
      ASSERT_TRUE(WriteAll(*file, Bytes(c.after))) << c.name;
      // Checked by what it leaves: Wine can neither reserve nor trim.
      (void)TrimToSize(*file);
    }
    EXPECT_EQ(ReadFile(path), c.before + c.after) << c.name;
  }
}

TEST_F(FsTest, ErrorsNameOperationAndPath) {
  const std::string missing = dir / "missing\\x.txt";
  ASSERT_TRUE(MkdirAll(dir / "d"));
  struct Case {
    std::string name;
    Status result;
    std::string prefix;
  };
  // Takes the result by value and keeps only its error, so that a File and a plain Status fit the
  // same table.
  auto asStatus = [](auto result) -> Status {
    if (!result) {
      return std::unexpected(result.error());
    }
    return {};
  };
  // The operations run while the table is built, before the first check.
  const std::vector<Case> cases = {
      {"open missing", asStatus(OpenRead(missing)), "open " + missing + ": "},
      {"create in missing dir", asStatus(Create(missing)), "open " + missing + ": "},
      {"create over a directory", asStatus(Create(dir / "d")), "open " + (dir / "d") + ": "},
      {"remove missing", Remove(missing), "remove " + missing + ": "},
      {"rename missing", Rename(missing, dir / "y"),
       "rename " + missing + " " + (dir / "y") + ": "},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result) << c.name;
    const std::string& message = c.result.error().message;
    EXPECT_TRUE(message.starts_with(c.prefix)) << c.name << ": " << message;
    // A message equal to its prefix would name the operation and path but give no reason.
    EXPECT_GT(message.size(), c.prefix.size()) << c.name << ": no reason in " << message;
    // System texts can end in a line break, as those of FormatMessage do on Windows; it must not
    // reach the message.
    EXPECT_NE(message.back(), '\n') << c.name;
  }
  auto stat = Stat(missing);
  ASSERT_FALSE(stat);
  // Only the path and the colon are required here; the word for the operation is left open.
  EXPECT_NE(stat.error().message.find(missing + ": "), std::string::npos) << stat.error().message;
}

TEST_F(FsTest, PathWithNulIsRefused) {
  const std::string path = dir / std::string("a\0b", 3);
  auto file = Create(path);
  ASSERT_FALSE(file);
  // Lowered first, so that the capitals of the reason do not matter.
  EXPECT_TRUE(Lower(file.error().message).ends_with(": invalid argument"))
      << file.error().message;
  // The C interface would have cut the name at the NUL: nothing named "a" may appear.
  EXPECT_FALSE(Stat(dir / "a"));
}

TEST_F(FsTest, RemoveFilesDirectoriesAndReadOnlyFiles) {
  const std::string plain = dir / "plain";
  const std::string readOnly = dir / "readonly";
  const std::string empty = dir / "empty";
  WriteFile(plain, "p");
  WriteFile(readOnly, "r");
  // Windows refuses to delete a file marked read-only, so Remove has to get past the mark there.
  std::filesystem::permissions(PathFromUtf8(readOnly), std::filesystem::perms::owner_read |
                                                           std::filesystem::perms::group_read |
                                                           std::filesystem::perms::others_read);
  ASSERT_TRUE(MkdirAll(empty));
  for (const auto& path : {plain, readOnly, empty}) {
    auto removed = Remove(path);
    EXPECT_TRUE(removed) << path << ": " << removed.error().message;
    EXPECT_FALSE(Stat(path)) << path;
  }
  ASSERT_TRUE(MkdirAll(dir / "full\\x"));
  // Remove is not recursive: a directory with an entry in it is refused.
  EXPECT_FALSE(Remove(dir / "full"));
}

TEST_F(FsTest, RenameReplacesTheTarget) {
  const std::string from = dir / "from";
  const std::string to = dir / "to";
  WriteFile(from, "new");
  WriteFile(to, "old content");
  auto renamed = Rename(from, to);
  ASSERT_TRUE(renamed) << renamed.error().message;
  EXPECT_EQ(ReadFile(to), "new");
  EXPECT_FALSE(Stat(from));
}

TEST_F(FsTest, PathsOverTheClassicLimit) {
  std::string path = dir.path;
  std::string element(60, 'e');
  for (int i = 0; i < 5; ++i) {
    path = path + (std::filesystem::path::preferred_separator == '\\' ? "\\" : "/") + element;
  }
  // Five elements of 61 characters, separator included, make 305 before the temporary directory is
  // counted, well past the 260 of MAX_PATH. Each element stays below the usual limit of 255 for
  // one name.
  ASSERT_GT(path.size(), 300u);
  ASSERT_TRUE(MkdirAll(path));
  const std::string file = path + "\\f.txt";
  WriteFile(file, "deep");
  EXPECT_EQ(ReadFile(file), "deep");
  EXPECT_TRUE(Remove(file));
}

// Resize and ProbeWritable: a file cut and grown, and a probe that leaves nothing behind.
TEST_F(FsTest, ResizeAndProbe) {
  WriteFile(dir / "one", "12345");
  {
    auto file = OpenAppend(dir / "one");
    ASSERT_TRUE(file);
    // The content goes from "12345" to "12", then "12xy" as the append lands at the new end, then
    // six bytes, with two zero bytes filling the growth.
    ASSERT_TRUE(Resize(*file, 2));
    EXPECT_EQ(Size(*file).value_or(0), 2u);
    ASSERT_TRUE(WriteAll(*file, Bytes("xy")));
    ASSERT_TRUE(Resize(*file, 6));
  }
  // The length of 6 keeps the two trailing NULs in the expected string.
  EXPECT_EQ(ReadFile(dir / "one"), std::string("12xy\0\0", 6));

  EXPECT_TRUE(ProbeWritable(dir.path));
  auto after = ReadDir(dir.path);
  ASSERT_TRUE(after);
  // "one" is the sole entry; a file left by the probe would make it two.
  EXPECT_EQ(after->size(), 1u);
  EXPECT_FALSE(ProbeWritable(dir / "missing"));
}

}  // namespace
}  // namespace quorvel::fs
