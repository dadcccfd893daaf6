/*
 * Checks the extraction at two levels: the containment rule as a pure string function, and whole
 * archives built in memory, written to a temporary folder, unpacked and read back from disk. The
 * fixture tests call Extract, which writes the archive to zipPath and unpacks it into dst, then
 * compare the error text and the files left behind. Failure cases check both, because what a
 * failed extraction leaves is part of its contract. The last test runs the same archives on one
 * and on four threads and requires identical results, with the single-threaded run as the
 * reference.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <cstdio>

#include "internal/common/winpath.h"
#include "internal/fs/fs.h"
#include "internal/install/extract_zip.h"
#include "testing/test_temp_dir.h"
#include "testing/zipwriter.h"

namespace quorvel::install {
namespace {

using fs::ReadTestFile;
using fs::WriteTestFile;

using testing::DirectoryEntry;
using testing::ZipEntry;

// A failed Stat also gives false, so a false result alone does not prove that a file is there;
// checks for a plain file pair this with Exists.
bool IsDirectory(const std::string& path) {
  auto status = fs::Stat(path);
  return status && status->isDirectory;
}

bool Exists(const std::string& path) { return fs::Stat(path).has_value(); }

// The containment rule with the destination of the release layout, byte for byte.
TEST(ContainmentTest, Table) {
  // Only strings are compared here and no such folder has to exist, so the Windows paths give the
  // same results on every host.
  const std::string dstDir = "C:\\A\\update\\beta";
  const Destination destination = DestinationOf(dstDir);
  EXPECT_EQ(destination.root, "C:\\A\\update\\beta\\");
  struct Case {
    std::string name;
    std::optional<std::string> target;  // nothing: refused
  };
  const std::vector<Case> cases = {
      {"bin/tool.dll", "C:\\A\\update\\beta\\bin\\tool.dll"},
      {"bin\\tool.dll", "C:\\A\\update\\beta\\bin\\tool.dll"},
      {"./a//b/./c.txt", "C:\\A\\update\\beta\\a\\b\\c.txt"},
      {"a/../b.txt", "C:\\A\\update\\beta\\b.txt"},
      {"/abs/x.txt", "C:\\A\\update\\beta\\abs\\x.txt"},
      {"//srv/share/x", "C:\\A\\update\\beta\\srv\\share\\x"},
      {"../beta/x.txt", "C:\\A\\update\\beta\\x.txt"},
      {"../Beta/x.txt", std::nullopt},
      {"../betax/y", std::nullopt},
      {"../x.txt", std::nullopt},
      {"..", std::nullopt},
      {"../", std::nullopt},
      {"..\\..\\x", std::nullopt},
      {"C:/Windows/x", "C:\\A\\update\\beta\\C:\\Windows\\x"},
      {"", "C:\\A\\update\\beta"},
      {".", "C:\\A\\update\\beta"},
      {"./", "C:\\A\\update\\beta"},
      {"a/..", "C:\\A\\update\\beta"},
  };
  for (const auto& c : cases) {
    // Comparing optionals covers both outcomes at once: a refusal equals only nullopt, and an
    // accepted name must match the target exactly.
    EXPECT_EQ(ContainedTarget(destination, dstDir, c.name), c.target) << "entry " << c.name;
  }
}

// The members are initialised in declaration order, and each path is built from the one before it,
// so base must stay first and dst must stay ahead of zipPath. Neither path is const, because a
// test may point them at another folder before it calls Extract.
struct ExtractZipTest : ::testing::Test {
  fs::TestTempDir base;
  std::string dst = base / "update\\beta";
  std::string zipPath = dst + "\\quorvel-windows.zip";  // inside, as the update manager has it

  void SetUp() override { ASSERT_TRUE(fs::MkdirAll(dst)); }

  std::string At(std::string_view relative) const { return dst + "\\" + std::string(relative); }
  // Targets are cleaned Windows paths, and errors name them so.
  std::string Cleaned(std::string_view relative) const { return winpath::Clean(At(relative)); }

  // Reads zipPath and dst at the time of the call. A further call in the same test writes a new
  // archive but unpacks into the same dst, where files from the earlier call are still present.
  Status Extract(const std::vector<ZipEntry>& entries) {
    WriteTestFile(zipPath, testing::WriteZip(entries));
    return ExtractZip(zipPath, dst);
  }
};

// Each name as the second entry after a complete first one, through the real extraction.
TEST_F(ExtractZipTest, ContainmentOutcomes) {
  struct Case {
    std::string name;
    bool directory;
    std::string written;  // relative to dst; empty: refused
  };
  // All cases share one destination, so files of accepted names pile up in it. Each file entry
  // carries its own name as data, which lets the read-back tell which entry wrote the file.
  const std::vector<Case> cases = {
      {"bin/tool.dll", false, "bin\\tool.dll"},
      {"bin\\tool2.dll", false, "bin\\tool2.dll"},
      {"./a//b/./c.txt", false, "a\\b\\c.txt"},
      {"a/../b.txt", false, "b.txt"},
      {"/abs/x.txt", false, "abs\\x.txt"},
      {"//srv/share/x", false, "srv\\share\\x"},
      {"../beta/x.txt", false, "x.txt"},
      {"../Beta/x.txt", false, ""},
      {"../betax/y", false, ""},
      {"../x.txt", false, ""},
      {"..\\..\\x", false, ""},
      {"..", true, ""},
      {"../", true, ""},
      {"../sibling/", true, ""},
  };
  for (const auto& c : cases) {
    ZipEntry entry = c.directory ? DirectoryEntry(c.name) : ZipEntry{.name = c.name, .data = c.name};
    auto result = Extract({{.name = "first.txt", .data = "complete"}, entry});
    // Checked for accepted and refused names alike: refusing the second entry must not undo the
    // first one, which was already complete.
    EXPECT_EQ(ReadTestFile(At("first.txt")), "complete") << c.name;
    if (c.written.empty()) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().message, "zip path escapes destination: " + c.name);
      // These are the places the refused names would have reached: "../x.txt" is update\x.txt,
      // "../betax/y" lies in update\betax, "../sibling/" is update\sibling, and "..\..\x" climbs
      // two levels to x in the base folder.
      EXPECT_FALSE(Exists(base / "update\\x.txt")) << c.name;
      EXPECT_FALSE(Exists(base / "update\\betax")) << c.name;
      EXPECT_FALSE(Exists(base / "update\\sibling")) << c.name;
      EXPECT_FALSE(Exists(base / "x")) << c.name;
    } else {
      // The streamed message is evaluated only when the assertion fails, so error() is not called
      // on a successful result.
      ASSERT_TRUE(result) << c.name << ": " << result.error().message;
      EXPECT_EQ(ReadTestFile(At(c.written)), c.name) << c.name;
    }
  }
}

TEST_F(ExtractZipTest, TreeWithParentsDuplicatesAndSpecialEntries) {
  const std::string big(200 * 1024, 'b');
  // "unixdir" and "dosdir" have no trailing slash, so only their attributes mark them as
  // directories: the Unix mode 040755 in the upper 16 bits for one, the DOS bit 0x10 in the low
  // byte for the other. "backslash\" is the opposite case: its trailing backslash does not make it
  // a directory, and cleaning drops it, leaving an empty file.
  auto result = Extract({
      {.name = "a/b/c.txt", .data = "deep", .method = 8},
      {.name = "same.txt", .data = "earlier"},
      {.name = "same.txt", .data = "later", .method = 8},
      DirectoryEntry("empty/dir/"),
      {.name = "unixdir", .externalAttributes = 040755u << 16},
      {.name = "dosdir", .creatorSystem = 0, .externalAttributes = 0x10},
      {.name = "link", .data = "../../etc/passwd", .externalAttributes = 0120777u << 16},
      {.name = "dos-readonly.txt", .data = "ro", .creatorSystem = 0, .externalAttributes = 0x01},
      {.name = "unix-readonly.txt", .data = "ro", .externalAttributes = 0100444u << 16},
      {.name = "backslash\\", .data = ""},
      {.name = "descriptor.bin", .data = big, .method = 8, .dataDescriptor = true},
      {.name = "bare-descriptor.bin", .data = big, .dataDescriptor = true,
       .descriptorSignature = false},
      {.name = "zip64.bin", .data = big, .method = 8, .zip64 = true},
      {.name = "zip64-descriptor.bin", .data = "z", .dataDescriptor = true, .zip64 = true},
      // Back into folders made for earlier entries, and into one's parent.
      {.name = "a/b/again.txt", .data = "again"},
      {.name = "a/up.txt", .data = "up"},
  });
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(ReadTestFile(At("a\\b\\c.txt")), "deep");
  // The two entries share one target, and the later one in archive order has to win.
  EXPECT_EQ(ReadTestFile(At("same.txt")), "later");
  EXPECT_TRUE(IsDirectory(At("empty\\dir")));
  EXPECT_TRUE(IsDirectory(At("unixdir")));
  EXPECT_TRUE(IsDirectory(At("dosdir")));
  // A symbolic link becomes a plain file holding the link text.
  EXPECT_EQ(ReadTestFile(At("link")), "../../etc/passwd");
  // A missing file reads as an empty optional, which is not equal to "", so this also proves that
  // the empty file was created.
  EXPECT_EQ(ReadTestFile(At("backslash")), "");
  EXPECT_EQ(ReadTestFile(At("descriptor.bin")), big);
  EXPECT_EQ(ReadTestFile(At("bare-descriptor.bin")), big);
  EXPECT_EQ(ReadTestFile(At("zip64.bin")), big);
  EXPECT_EQ(ReadTestFile(At("zip64-descriptor.bin")), "z");
  EXPECT_EQ(ReadTestFile(At("a\\b\\again.txt")), "again");
  EXPECT_EQ(ReadTestFile(At("a\\up.txt")), "up");
  // Attributes from the archive are not applied: the files can be rewritten.
  for (const char* name : {"dos-readonly.txt", "unix-readonly.txt"}) {
    // Creating over the file opens it for writing, which would be denied if the read-only bit or
    // the mode 0444 had been carried over from the archive.
    auto file = fs::Create(At(name));
    EXPECT_TRUE(file) << name << ": " << file.error().message;
  }
}

TEST_F(ExtractZipTest, NamesDifferingInCaseOnly) {
  // The archive holds two distinct names. Whether they are one file or two is up to the file
  // system, so the expectations below split by platform.
  auto result = Extract({{.name = "Case.txt", .data = "upper"}, {.name = "case.txt", .data = "lower"}});
  ASSERT_TRUE(result) << result.error().message;
#ifdef _WIN32
  // One file on Windows: the later entry's content remains.
  EXPECT_EQ(ReadTestFile(At("Case.txt")), "lower");
  EXPECT_EQ(ReadTestFile(At("case.txt")), "lower");
#else
  // Here the names are separate files, and each must keep the content of its own entry.
  EXPECT_EQ(ReadTestFile(At("Case.txt")), "upper");
  EXPECT_EQ(ReadTestFile(At("case.txt")), "lower");
#endif
}

// Failures end the extraction; what came before stays, as the table of each case says.
TEST_F(ExtractZipTest, FailuresAndWhatTheyLeave) {
  struct Case {
    std::string name;
    std::vector<ZipEntry> entries;
    std::string errorPrefix;  // "@" stands for the cleaned destination and a separator
    std::vector<std::string> files;        // must exist as files afterwards
    std::vector<std::string> directories;  // must exist as directories afterwards
    std::vector<std::string> absent;       // must not exist
  };
  // The cases pin down the order of steps for one entry. With an unsupported method or a bad local
  // header the parent folders already exist (p\q, h) but the file itself was not created. The
  // names "", "." and "a/.." clean to the destination itself, which containment allows, so as
  // files they fail only when the directory is opened for writing.
  const std::vector<Case> cases = {
      {"file then directory",
       {{.name = "x", .data = "file"}, {.name = "x/y.txt", .data = "y"}},
       "mkdir @x: ", {"x"}, {}, {"x\\y.txt"}},
      {"directory then file",
       {DirectoryEntry("d/"), {.name = "d", .data = "file"}},
       "open @d: ", {}, {"d"}, {}},
      {"empty name as a file", {{.name = "", .data = "e"}}, "open ", {}, {}, {}},
      {"dot as a file", {{.name = ".", .data = "e"}}, "open ", {}, {}, {}},
      {"a/.. as a file", {{.name = "a/..", .data = "e"}}, "open ", {}, {}, {}},
      {"bzip2", {{.name = "ok", .data = "ok"}, {.name = "p/q/x.bin", .data = "BZh", .method = 12}},
       "zip: unsupported compression algorithm", {"ok"}, {"p\\q"}, {"p\\q\\x.bin"}},
      {"LZMA", {{.name = "p/q/x.bin", .data = "lzma", .method = 14}},
       "zip: unsupported compression algorithm", {}, {"p\\q"}, {"p\\q\\x.bin"}},
      {"bad local header", {{.name = "h/x", .data = "h", .localSignature = 0x01020304}},
       "zip: not a valid zip file", {}, {"h"}, {"h\\x"}},
  };
  for (const auto& c : cases) {
    fs::TestTempDir fresh;
    // Extract, At and Exists work on these paths, so redirecting them gives each case an empty
    // destination. The archive lies beside dst here, not inside it.
    dst = fresh / "dst";
    zipPath = fresh / "a.zip";
    ASSERT_TRUE(fs::MkdirAll(dst));
    auto result = Extract(c.entries);
    ASSERT_FALSE(result) << c.name;
    std::string prefix = c.errorPrefix;
    // For example "mkdir @x: " becomes "mkdir ", the cleaned dst, and "\x: ". Only the start is
    // compared, because the text after it comes from the operating system.
    if (const auto at = prefix.find('@'); at != std::string::npos) {
      prefix.replace(at, 1, winpath::Clean(dst) + "\\");
    }
    EXPECT_TRUE(result.error().message.starts_with(prefix))
        << c.name << ": " << result.error().message;
    // None of these names leaves the destination, so a containment refusal would be the wrong
    // reason to fail.
    EXPECT_EQ(result.error().message.find("escapes"), std::string::npos) << c.name;
    for (const auto& f : c.files) {
      // Both halves are needed: Exists alone would also accept a directory, and !IsDirectory alone
      // would accept a missing path.
      EXPECT_TRUE(Exists(At(f)) && !IsDirectory(At(f))) << c.name << ": file " << f;
    }
    for (const auto& d : c.directories) {
      EXPECT_TRUE(IsDirectory(At(d))) << c.name << ": directory " << d;
    }
    for (const auto& a : c.absent) {
      EXPECT_FALSE(Exists(At(a))) << c.name << ": " << a;
    }
  }
}

TEST_F(ExtractZipTest, EmptyAndDotNamesAsDirectoriesDoNothing) {
  // As directories these names all mean the destination, which already exists, so they succeed
  // where the same names as files fail. "a/.." is cleaned before any folder is made, hence no "a"
  // afterwards.
  auto result = Extract({DirectoryEntry(""), DirectoryEntry("."), DirectoryEntry("./"),
                         DirectoryEntry("a/.."), {.name = "after", .data = "ok"}});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(ReadTestFile(At("after")), "ok");
  EXPECT_FALSE(Exists(At("a")));
}

TEST_F(ExtractZipTest, DataErrorsKeepWhatWasWritten) {
  const std::string text(100 * 1024, 't');
  // Flipping one bit of the true CRC-32 guarantees a mismatch while the compressed data itself
  // stays valid. The checksum can be judged only after the last byte, so the whole text is on disk
  // by then.
  auto crc = Extract({{.name = "first", .data = "1"},
                      {.name = "bad-crc", .data = text, .method = 8,
                       .crc32 = testing::Crc32(text) ^ 0x80}});
  ASSERT_FALSE(crc);
  EXPECT_EQ(crc.error().message, "zip: checksum error");
  EXPECT_EQ(ReadTestFile(At("first")), "1");
  EXPECT_EQ(ReadTestFile(At("bad-crc")), text);  // every byte reached the file

  // The entry stores 102400 bytes but records 51200. The test does not fix how much reaches the
  // disk before the error, only that it is at most the recorded size and a true prefix of the
  // data.
  const std::uint64_t recorded = 50 * 1024;
  auto longer = Extract({{.name = "long", .data = text, .crc32 = 0, .uncompressedSize = recorded}});
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error().message, "zip: not a valid zip file");
  const auto written = ReadTestFile(At("long"));
  // Stops the test if the file is missing, since the lines below dereference the optional.
  ASSERT_TRUE(written);
  EXPECT_LE(written->size(), recorded);
  EXPECT_TRUE(text.starts_with(*written));
}

TEST_F(ExtractZipTest, ExistingReadOnlyFileIsNotOverwritten) {
  WriteTestFile(At("locked.txt"), "original");
  std::filesystem::permissions(fs::PathFromUtf8(At("locked.txt")),
                               std::filesystem::perms::owner_read);
  // Root on POSIX, and Wine run by root, may write read-only files anyway.
  if (std::FILE* probe = std::fopen(fs::PathFromUtf8(At("locked.txt")).string().c_str(), "r+")) {
    std::fclose(probe);
    std::filesystem::permissions(fs::PathFromUtf8(At("locked.txt")),
                                 std::filesystem::perms::owner_all);
    GTEST_SKIP() << "this system lets us write a read-only file";
  }
  auto result = Extract({{.name = "locked.txt", .data = "replacement"}});
  // Restored ahead of the assertions, because a failing ASSERT returns from the test at once and
  // would leave a read-only file for the folder's cleanup.
  std::filesystem::permissions(fs::PathFromUtf8(At("locked.txt")),
                               std::filesystem::perms::owner_all);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.starts_with("open " + Cleaned("locked.txt") + ": "))
      << result.error().message;
  EXPECT_EQ(ReadTestFile(At("locked.txt")), "original");
}

TEST_F(ExtractZipTest, OddNames) {
  // Bytes that are not UTF-8 (a code-page name): Windows gets U+FFFD in their place; POSIX
  // systems take the bytes as they are.
#ifdef _WIN32
  const std::string created = "caf\xEF\xBF\xBD.txt";
#else
  const std::string created = "caf\xE9.txt";
#endif
  ASSERT_TRUE(Extract({{.name = "caf\xE9.txt", .data = "latin-1"}}));
  EXPECT_EQ(ReadTestFile(At(created)), "latin-1");

  // The explicit length 8 keeps the NUL and what follows it. Built from the literal alone, the
  // string would end at "nul", an ordinary name.
  auto nul = Extract({{.name = std::string("nul\0name", 8), .data = "n"}});
  ASSERT_FALSE(nul);
  std::string lower = nul.error().message;
  // The system's wording varies in letter case, so the message is compared in lower case. The cast
  // to unsigned char is needed because tolower is undefined for negative values, which a plain
  // char above 127 can have.
  for (char& ch : lower) {
    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  EXPECT_TRUE(lower.starts_with("open ")) << nul.error().message;
  EXPECT_TRUE(lower.ends_with(": invalid argument")) << nul.error().message;
  // The name must not be cut at the NUL and written as a shorter one.
  EXPECT_FALSE(Exists(At("nul")));
}

TEST_F(ExtractZipTest, TargetOverTheClassicLimit) {
  // The name alone has 306 characters (three parts of 100, two slashes and ".txt"), beyond the 260
  // of the classic Windows path limit, while each part stays short enough to be a valid file name.
  const std::string name = std::string(100, 'a') + "/" + std::string(100, 'b') + "/" +
                           std::string(100, 'c') + ".txt";
  ASSERT_GT(dst.size() + name.size(), 300u);
  auto result = Extract({{.name = name, .data = "far down", .method = 8}});
  ASSERT_TRUE(result) << result.error().message;
  std::string relative = name;
  // The entry name uses forward slashes, while the targets on disk are spelled with backslashes.
  std::replace(relative.begin(), relative.end(), '/', '\\');
  EXPECT_EQ(ReadTestFile(At(relative)), "far down");
}

TEST_F(ExtractZipTest, EntryNamingTheArchiveIsRefused) {
  // The second spelling cleans to the same target as the first, so the check has to work on the
  // resolved file and not on the raw entry name.
  std::vector<std::string> names = {"quorvel-windows.zip", "./x/../quorvel-windows.zip"};
#ifdef _WIN32
  names.push_back("QUORVEL-Windows.ZIP");  // the same file on Windows
#endif
  for (const std::string& name : names) {
    const std::vector<ZipEntry> entries = {{.name = "before", .data = "b"},
                                           {.name = name, .data = "would truncate"},
                                           {.name = "after", .data = "a"}};
    // Kept so the archive can be compared afterwards: the refusal must come before the target is
    // opened, since opening it for writing would truncate the very file being read.
    const std::string bytes = testing::WriteZip(entries);
    WriteTestFile(zipPath, bytes);
    auto result = ExtractZip(zipPath, dst);
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error().message, "zip entry would overwrite the archive being read: " + name);
    EXPECT_EQ(ReadTestFile(zipPath), bytes) << name;
    EXPECT_EQ(ReadTestFile(At("before")), "b");
    EXPECT_FALSE(Exists(At("after")));
  }
  // Another file of the same name elsewhere is an ordinary entry.
  ASSERT_TRUE(Extract({{.name = "sub/quorvel-windows.zip", .data = "inner"}}));
  // The comparison is by location, so the same file name one folder down does not collide with the
  // archive.
  EXPECT_EQ(ReadTestFile(At("sub\\quorvel-windows.zip")), "inner");
}

// An empty archive, and one whose first entry escapes, leave the archive alone in dst.
TEST_F(ExtractZipTest, NothingWrittenForEmptyOrEscapingFirstEntry) {
  ASSERT_TRUE(Extract({}));
  auto refused = Extract({{.name = "../x.txt", .data = "x"}, {.name = "a.txt", .data = "a"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "zip path escapes destination: ../x.txt");
  // The count is needed as well as the name check, since the loop body would never run for an
  // empty folder. It covers both extractions above, which share this dst.
  std::size_t count = 0;
  for (const auto& item : std::filesystem::directory_iterator(fs::PathFromUtf8(dst))) {
    EXPECT_EQ(item.path().filename(), "quorvel-windows.zip");
    ++count;
  }
  EXPECT_EQ(count, 1u);
  EXPECT_FALSE(Exists(base / "update\\x.txt"));
}

TEST_F(ExtractZipTest, ArchivesThatDoNotOpenCreateNothing) {
  const std::string good = testing::WriteZip(std::vector<ZipEntry>{{.name = "a/b.txt", .data = "x"}});
  struct Case {
    std::string name;
    std::optional<std::string> bytes;  // nothing: no archive file at all
    std::string errorPrefix;
  };
  // "truncated" loses 10 bytes of the 22-byte record that ends a ZIP file, so the central
  // directory can no longer be located. In the last case both directory records point at offset 0
  // and so claim the same local header and data.
  const std::vector<Case> cases = {
      {"missing", std::nullopt, "open " + zipPath + ": "},
      {"not a zip", std::string(200, 'x'), "zip: not a valid zip file"},
      {"truncated", good.substr(0, good.size() - 10), "zip: not a valid zip file"},
      {"empty file", std::string(), "zip: not a valid zip file"},
      {"two records of one entry",
       [] {
         ZipEntry again{.name = "a/b.txt", .data = "x"};
         again.localHeaderOffset = 0;
         return testing::WriteZip(std::vector<ZipEntry>{{.name = "a/b.txt", .data = "x"}, again});
       }(),
       "zip: entries overlap each other or the central directory"},
  };
  for (const auto& c : cases) {
    (void)fs::Remove(zipPath);  // absent before the first case and after a missing-file case
    // With no bytes given, the archive stays removed and opening it is what fails.
    if (c.bytes) {
      WriteTestFile(zipPath, *c.bytes);
    }
    auto result = ExtractZip(zipPath, dst);
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(result.error().message.starts_with(c.errorPrefix))
        << c.name << ": " << result.error().message;
    // Even the overlap case, whose first record is good by itself, must be rejected before any
    // entry is unpacked.
    EXPECT_FALSE(Exists(At("a"))) << c.name;
  }
}


// What a directory holds, relative path to content ("/" for a directory; a long content by its
// size and CRC-32), read back from disk.
std::map<std::string, std::string> Tree(const std::string& dir) {
  // The map sorts by path, so two trees compare equal whatever order the directory iterator
  // returns.
  std::map<std::string, std::string> tree;
  const std::filesystem::path top = fs::PathFromUtf8(dir);
  for (const auto& item : std::filesystem::recursive_directory_iterator(top)) {
    const std::string relative = item.path().lexically_relative(top).generic_string();
    // A file that cannot be read becomes "?" instead of ending the walk, so it shows up as a
    // difference between the trees.
    std::string content =
        item.is_directory() ? "/" : ReadTestFile(item.path().string()).value_or("?");
    // Size and checksum stand in for long contents, so a mismatch prints a short line and not
    // megabytes.
    if (content.size() > 64) {
      content = std::to_string(content.size()) + " bytes, CRC-32 " +
                std::to_string(testing::Crc32(content));
    }
    tree[relative] = std::move(content);
  }
  return tree;
}

// Separate entries are unpacked at once, but the outcome must be the one of unpacking them in
// order: the same error, and on disk exactly what the entries up to the first failure leave
// (files and folders of later entries, made meanwhile, removed again; files from before kept).
TEST(ExtractZipInParallel, SameOutcomeAsInOrder) {
  const std::string big(6 << 20, 'q');  // slow enough that later entries are written meanwhile
  std::string huge(9 << 20, 'h');        // large enough to be written while it inflates
  // Breaks up the uniform filling with a letter every 4093 bytes: 'a' at 0, 'l' at 4093 (4093 % 26
  // is 11), 'w' at 8186. Pieces written in the wrong order or place would then change the
  // checksum, which they would not in a file of one repeated byte.
  for (std::size_t i = 0; i < huge.size(); i += 4093) huge[i] = static_cast<char>('a' + i % 26);
  // Spreads the entries over five folders: number 7 with prefix "a" is "a2/f7" holding "a7".
  // Neighbouring entries have different parents, and each folder is needed again five entries
  // later.
  auto many = [](std::string prefix, int count) {
    std::vector<ZipEntry> entries;
    for (int i = 0; i < count; ++i) {
      entries.push_back({.name = prefix + std::to_string(i % 5) + "/f" + std::to_string(i),
                         .data = prefix + std::to_string(i), .method = 8});
    }
    return entries;
  };
  // Keeps the parts in the order given. That order matters, as it decides which failure counts as
  // the first.
  auto join = [](std::vector<std::vector<ZipEntry>> parts) {
    std::vector<ZipEntry> all;
    for (auto& part : parts) {
      all.insert(all.end(), part.begin(), part.end());
    }
    return all;
  };
  // The wrong checksum is noticed only after all 6 MiB are inflated, which gives the other threads
  // time to get ahead into entries that must then be undone.
  const ZipEntry badCrc{.name = "deep/bad.bin", .data = big, .method = 8,
                        .crc32 = testing::Crc32(big) ^ 1};
  const ZipEntry tooLong{.name = "long.bin", .data = big, .crc32 = 0,
                         .uncompressedSize = big.size() / 2};
  struct Case {
    std::string name;
    std::vector<ZipEntry> entries;
    std::map<std::string, std::string> before;  // files in the destination beforehand
  };
  // Where two entries fail, the earlier one in the archive has to be reported even if the later
  // fault shows sooner: an escaping name is visible at once, yet the checksum error before it
  // wins. In the same way "twice.txt" must end as "first" and "keep.txt" as "original", because
  // their later writes come after the failure. Case names matter too, since the last check of the
  // loop reads them.
  const std::vector<Case> cases = {
      {"all pass, with duplicates", join({many("a", 40), many("a", 40),
                                          {{.name = "big.bin", .data = big, .method = 8}}}),
       {}},
      {"a slow checksum error, then many", join({many("a", 10), {badCrc}, many("b", 60)}), {}},
      {"stored data too long, then many", join({many("a", 3), {tooLong}, many("b", 60)}), {}},
      {"a data error before an escaping name",
       join({{badCrc}, many("b", 20), {{.name = "../out", .data = "o"}}, many("c", 20)}), {}},
      {"an escaping name after many", join({many("a", 30), {{.name = "../out", .data = "o"}},
                                            many("b", 10)}), {}},
      {"an unsupported method after many",
       join({many("a", 30), {{.name = "m/x.bin", .data = "BZh", .method = 12}}, many("b", 10)}),
       {}},
      {"files from before, overwritten only up to the failure",
       join({{badCrc}, {{.name = "keep.txt", .data = "new"}},
             {{.name = "old/kept.txt", .data = "new"}}, many("a", 20)}),
       {{"keep.txt", "original"}, {"old/kept.txt", "original"}}},
      {"an earlier entry's file, written again after the failure",
       join({{{.name = "twice.txt", .data = "first"}}, {badCrc},
             {{.name = "twice.txt", .data = "second"}}, many("a", 20)}),
       {}},
      {"a file where a later folder goes, after a failure",
       join({{badCrc}, {{.name = "x", .data = "file"}}, {{.name = "x/y.txt", .data = "y"}}}),
       {}},
      {"a file where a later folder goes",
       join({many("a", 20), {{.name = "x", .data = "file"}}, {{.name = "x/y.txt", .data = "y"}},
             many("b", 20)}),
       {}},
      // Alone, a large entry is written on one thread while the next piece inflates on another.
      {"one large entry alone", {{.name = "alone.bin", .data = huge, .method = 8}}, {}},
      {"one large entry alone, a checksum error",
       {{.name = "alone.bin", .data = huge, .method = 8, .crc32 = testing::Crc32(huge) ^ 4}}, {}},
      {"one large entry alone, a descriptor that differs",
       {{.name = "alone.bin", .data = huge, .method = 8, .dataDescriptor = true,
         .descriptorCrc32 = testing::Crc32(huge) ^ 4}},
       {}},
      {"one large stored entry alone, too long",
       {{.name = "alone.bin", .data = huge, .crc32 = 0, .uncompressedSize = huge.size() - 5}}, {}},
      {"one large entry alone, cut short",
       {{.name = "alone.bin", .data = huge, .method = 8, .uncompressedSize = huge.size() + 5}}, {}},
      {"a folder where a later file goes",
       join({many("a", 20), {DirectoryEntry("d/")}, {{.name = "d", .data = "file"}},
             many("b", 20)}),
       {}},
  };
  for (const Case& c : cases) {
    fs::TestTempDir fresh;
    const std::string zipPath = fresh / "a.zip";
    WriteTestFile(zipPath, testing::WriteZip(c.entries));
    std::map<std::string, std::optional<std::string>> errors;
    std::map<unsigned, std::map<std::string, std::string>> trees;
    // Both runs read the same archive but unpack into folders of their own, t1 and t4. The archive
    // lies outside both, so it does not appear in the trees.
    for (const unsigned threads : {1u, 4u}) {
      const std::string dst = fresh / ("t" + std::to_string(threads));
      ASSERT_TRUE(fs::MkdirAll(dst));
      for (const auto& [name, content] : c.before) {
        // Makes the parent first, for example "old" for "old/kept.txt".
        ASSERT_TRUE(fs::MkdirAll(winpath::Dir(winpath::Join({dst, name}))));
        WriteTestFile(winpath::Join({dst, name}), content);
      }
      Status result = ExtractZipOn(zipPath, dst, threads);
      std::string error;
      if (!result) {
        // Errors name the destination's paths: one spelling for both.
        error = result.error().message;
        const std::string cleaned = winpath::Clean(dst);
        // Without this the messages would differ by folder name alone: "open ...\t1\d: " and "open
        // ...\t4\d: " both become "open DST\d: ".
        if (const auto at = error.find(cleaned); at != std::string::npos) {
          error.replace(at, cleaned.size(), "DST");
        }
      }
      // Success is stored as nullopt, which keeps it distinct from a failure with an empty
      // message.
      errors[std::to_string(threads)] = result ? std::nullopt : std::optional(error);
      trees[threads] = Tree(dst);
    }
    EXPECT_EQ(errors["4"], errors["1"]) << c.name;
    EXPECT_EQ(trees[4], trees[1]) << c.name;
    // Agreement alone would also hold if both runs were wrong in the same way, so this fixes which
    // cases must fail. A new case that should succeed needs a name starting with "all pass" or an
    // exception here.
    EXPECT_EQ(errors["1"].has_value(),
              !c.name.starts_with("all pass") && c.name != "one large entry alone")
        << c.name;
  }
}

}  // namespace
}  // namespace quorvel::install
