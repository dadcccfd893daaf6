/*
 * Builds archives with WriteZip, well-formed or with chosen fields, bytes or offsets falsified,
 * and checks what the reader makes of them. ForBothSources opens the same bytes from memory and
 * from a file and hands each Result to a test body, which checks the error of Open or passes the
 * archive on to ReadEntry. ReadEntry drains one entry through Read or CopyTo and returns its bytes
 * together with its error, so what was delivered before a failure is checked too. Several expected
 * contents follow from the 32 KiB buffers in ReadEntry and must be worked out again if that size
 * changes.
 */
#include "internal/zip/zip.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/test_temp_dir.h"
#include "testing/zipwriter.h"

namespace quorvel::zip {
namespace {

using testing::ZipEntry;
using testing::ZipOptions;

// A view, not a copy: text must stay alive and unchanged as long as an Archive opened over it is
// in use. Passing a temporary string here and keeping the Archive would leave it reading freed
// memory.
std::span<const std::byte> Bytes(const std::string& text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

// Everything an entry delivers, and the error that ended it ("" when it ended well).
struct Outcome {
  std::string content;
  std::string error;
};

// bufferSize 0: through CopyTo into a file, else through Read with a buffer of that size.
Outcome ReadEntry(Archive& archive, std::size_t index, std::size_t bufferSize = 32 * 1024) {
  Outcome outcome;
  auto reader = OpenEntry(archive, index);
  if (!reader) {
    outcome.error = reader.error().message;
    return outcome;
  }
  // CopyTo leaves its output in a file, so this branch reads the file back to fill content. The
  // copy's own buffer is 32 KiB like the default for Read, which makes the two ways comparable
  // after an error.
  if (bufferSize == 0) {
    fs::TestTempDir dir;
    const std::string path = dir / "copy";
    {
      // The inner scope closes the output before the file is opened again for reading.
      auto out = fs::Create(path);
      // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so cannot
      // stand in a function that returns an Outcome.
      EXPECT_TRUE(out);
      std::vector<std::byte> buffer(32 * 1024);
      // A failed copy does not return at once: the bytes written before the failure stay in the
      // file and are still collected below.
      if (auto copied = CopyTo(*reader, *out, buffer); !copied) {
        outcome.error = copied.error().message;
      }
    }
    auto in = fs::OpenRead(path);
    EXPECT_TRUE(in);
    std::vector<std::byte> buffer(64 * 1024);
    for (;;) {
      auto n = fs::Read(*in, buffer);
      // A read error of the copy ends the loop like the end of the file does; it would show up as
      // missing content, not in outcome.error, which is kept for the ZIP reader.
      if (!n || *n == 0) {
        return outcome;
      }
      outcome.content.append(reinterpret_cast<const char*>(buffer.data()), *n);
    }
  }
  std::vector<std::byte> buffer(bufferSize);
  for (;;) {
    auto n = Read(*reader, buffer);
    if (!n) {
      outcome.error = n.error().message;
      // The error stays: reading on gives it again rather than more data.
      auto again = Read(*reader, buffer);
      EXPECT_FALSE(again);
      return outcome;
    }
    // Zero is the clean end, reached only after the size and checksum checks, so error stays empty
    // here.
    if (*n == 0) {
      return outcome;
    }
    outcome.content.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
}

// Runs body over the archive held in memory and again read from a file.
template <typename Body>
void ForBothSources(const std::string& bytes, Body body) {
  {
    // The body gets the Result itself, not the Archive, so that the same helper serves tests that
    // expect Open to fail.
    auto archive = Open(Source{.memory = Bytes(bytes)});
    body(archive, "memory");
  }
  fs::TestTempDir dir;
  const std::string path = dir / "a.zip";
  {
    // The file is closed at the end of this scope, before it is opened for reading. A failed
    // ASSERT here leaves only this helper; the calling test goes on with its next case.
    auto out = fs::Create(path);
    ASSERT_TRUE(out);
    ASSERT_TRUE(fs::WriteAll(*out, Bytes(bytes)));
  }
  auto file = fs::OpenRead(path);
  ASSERT_TRUE(file);
  // The archive keeps reading through this file, so file is declared first and thereby destroyed
  // after archive.
  auto archive = Open(Source{.file = &*file});
  body(archive, "file");
}

// Text that compresses but is not one repeated line, and is the same on each run. A shorter
// pattern is a prefix of a longer one, since the lines do not depend on size.
std::string Pattern(std::size_t size) {
  std::string text;
  text.reserve(size);
  // The numbers jump about instead of counting up: i = 0, 1, 2 give 0, 7919, 15838, and i = 13
  // gives 102947 % 100003 = 2944. As 7919 and 100003 have no common factor, the first 100003 lines
  // all differ.
  for (std::size_t i = 0; text.size() < size; ++i) {
    text += "line " + std::to_string(i * 7919 % 100003) + " of the pattern\n";
  }
  // The loop stops at or past size, usually in the middle of a line, so the surplus is cut off to
  // make the length exact.
  text.resize(size);
  return text;
}

TEST(ZipReaderTest, WellFormedEntries) {
  const std::string big = Pattern(300 * 1024);
  struct Case {
    std::string name;
    ZipEntry entry{};
    ZipOptions options{};
  };
  // The archive comment case ends in the signature of an end record, so a search from the back of
  // the file meets that false one first and has to reject it. The case with crc32 = 0 and no data
  // descriptor must pass although 0 is not the CRC-32 of its data.
  const std::vector<Case> cases = {
      {"stored", {.name = "a.txt", .data = "hello"}},
      {"deflated", {.name = "b.txt", .data = big, .method = 8}},
      {"stored large", {.name = "c.bin", .data = big}},
      {"empty stored", {.name = "e", .data = ""}},
      {"empty deflated", {.name = "e", .data = "", .method = 8}},
      {"descriptor with signature",
       {.name = "d", .data = big, .method = 8, .dataDescriptor = true}},
      {"descriptor without signature",
       {.name = "d", .data = "x", .method = 8, .dataDescriptor = true,
        .descriptorSignature = false}},
      {"stored with descriptor", {.name = "d", .data = "abc", .dataDescriptor = true}},
      {"zip64 extra", {.name = "z", .data = big, .method = 8, .zip64 = true}},
      {"zip64 extra and descriptor",
       {.name = "z", .data = "zz", .method = 8, .dataDescriptor = true, .zip64 = true}},
      {"zip64 end record", {.name = "z", .data = "zip64"}, {.zip64End = true}},
      {"archive comment", {.name = "c", .data = "commented"},
       {.comment = std::string(1000, 'P') + "PK\x05\x06"}},
      {"CRC not recorded", {.name = "n", .data = "no crc", .crc32 = 0}},
      {"encrypted flag ignored", {.name = "f", .data = "flag", .flags = 0x0001}},
  };
  for (const auto& c : cases) {
    // The entry in front puts the one under test at an offset other than 0, so a reader that
    // ignored localHeaderOffset would be caught.
    const std::vector<ZipEntry> entries = {{.name = "first", .data = "1"}, c.entry};
    ForBothSources(testing::WriteZip(entries, c.options), [&](Result<Archive>& archive,
                                                               const char* source) {
      // ASSERT leaves only the lambda, so the other source and the remaining cases still run.
      ASSERT_TRUE(archive) << c.name << " (" << source << "): " << archive.error().message;
      ASSERT_EQ(archive->entries.size(), 2u) << c.name;
      EXPECT_EQ(archive->entries[0].name, "first") << c.name;
      EXPECT_EQ(archive->entries[1].name, c.entry.name) << c.name;
      EXPECT_EQ(archive->entries[1].uncompressedSize, c.entry.data.size()) << c.name;
      // Read the later entry first: the reader must not depend on reading in order.
      for (std::size_t buffer : {std::size_t{32 * 1024}, std::size_t{1000}, std::size_t{0}}) {
        const Outcome second = ReadEntry(*archive, 1, buffer);
        EXPECT_EQ(second.error, "") << c.name << " (" << source << ")";
        // Compared inside EXPECT_TRUE so that a mismatch does not print hundreds of kilobytes;
        // EXPECT_EQ would.
        EXPECT_TRUE(second.content == c.entry.data) << c.name << " (" << source << ")";
      }
      // Going back to the first entry after three passes over the second shows that the archive's
      // own cursor carries nothing over from one entry to the next.
      const Outcome first = ReadEntry(*archive, 0);
      EXPECT_EQ(first.error, "") << c.name;
      EXPECT_EQ(first.content, "1") << c.name;
    });
  }
}

TEST(ZipReaderTest, EntryFieldsAndNamesAsStored) {
  // The length is given because the constructor from a plain literal would stop at the NUL and
  // make the name "a".
  const std::string nulName("a\0b", 3);
  // The names are not in sorted order, so the loop below also proves that the directory's order is
  // kept. The name with \xe9 is not valid UTF-8 although its flag 0x0800 declares UTF-8; it must
  // come back unconverted. Backslashes, ".." and the drive letter must likewise pass through
  // untouched, so making a name fit for a path is left to the user of the entries.
  const std::vector<ZipEntry> entries = {
      {.name = "z/last-first.txt", .data = "1"},
      {.name = "caf\xe9.txt", .data = "latin-1 name", .flags = 0x0800},
      {.name = nulName, .data = "nul"},
      {.name = "..\\up\\C:\\x", .data = "odd"},
      {.name = "sym", .data = "target", .externalAttributes = 0120777u << 16},
      {.name = "dos", .data = "", .creatorSystem = 0, .externalAttributes = 0x21},
  };
  const std::string bytes = testing::WriteZip(entries);
  auto archive = Open(Source{.memory = Bytes(bytes)});
  ASSERT_TRUE(archive) << archive.error().message;
  ASSERT_EQ(archive->entries.size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& got = archive->entries[i];
    EXPECT_EQ(got.name, entries[i].name) << i;
    EXPECT_EQ(got.creatorSystem, entries[i].creatorSystem) << i;
    EXPECT_EQ(got.externalAttributes, entries[i].externalAttributes) << i;
    // The table sets no crc32, so the expected value is computed from the data.
    EXPECT_EQ(got.crc32, testing::Crc32(entries[i].data)) << i;
  }
  EXPECT_EQ(archive->entries[2].name.size(), 3u);
}

TEST(ZipReaderTest, DirectoryDetection) {
  struct Case {
    std::string name;
    std::uint8_t creator;
    std::uint32_t attributes;
    bool directory;
  };
  // A Unix mode sits in the upper 16 bits of the attributes, and its file type is the part under
  // the mask 0170000: 040755 is a directory, 0100644 a regular file, 0120777 a symbolic link. The
  // MS-DOS directory attribute is 0x10 in the low byte. The first row shows that a trailing slash
  // wins even over the mode of a regular file.
  const std::vector<Case> cases = {
      {"d/", 3, 0100644u << 16, true},
      {"d/", 0, 0, true},
      {"d", 3, 040755u << 16, true},
      {"d", 19, 040755u << 16, true},
      {"d", 0, 0x10, true},
      {"d", 11, 0x10, true},
      {"d", 14, 0x10, true},
      {"d", 3, 0x10, false},             // a DOS attribute means nothing from a Unix creator
      {"d", 0, 040755u << 16, false},    // nor a Unix mode from a DOS one
      {"d", 10, 0x10, false},            // other creators: only the name counts
      {"d\\", 0, 0x20, false},           // a trailing backslash is a file name
      {"link", 3, 0120777u << 16, false},  // a symbolic link becomes a file
      {"d", 3, 0100644u << 16, false},
  };
  for (const auto& c : cases) {
    // The name is a view into c.name, which lives in the table for the whole loop.
    Entry entry{.name = c.name, .creatorSystem = c.creator, .externalAttributes = c.attributes};
    EXPECT_EQ(IsDirectory(entry), c.directory)
        << c.name << " creator " << int{c.creator} << " attributes " << std::hex << c.attributes;
  }
}

TEST(ZipReaderTest, DamagedArchivesDoNotOpen) {
  // The edits below count back from the end of the file. They rely on this archive having no
  // comment, so that its last 22 bytes are the end record.
  const std::string good = testing::WriteZip(std::vector<ZipEntry>{
      {.name = "a", .data = "abc"}, {.name = "b", .data = Pattern(5000), .method = 8}});
  std::string badCount = good;
  // The total record count is at offset 10 of the 22-byte end record, so its low byte is at size -
  // 22 + 10 = size - 12.
  badCount[good.size() - 12] = 3;  // three records announced, two present
  std::string badOffset = good;
  // The directory offset is a little-endian number in the four bytes from size - 6. Setting its
  // second byte to 0x7F makes it at least 0x7F00 = 32512, more than this small archive holds.
  badOffset[good.size() - 5] = 0x7F;  // directory offset beyond the file
  std::string longName = good;
  // Only the low two bytes of the directory offset are read, which is enough while the archive
  // stays below 64 KiB. The casts keep bytes above 0x7F from being taken as negative where char is
  // signed.
  const std::size_t directory = static_cast<unsigned char>(good[good.size() - 6]) +
                                256u * static_cast<unsigned char>(good[good.size() - 5]);
  // The name length is at offset 28 of a directory record, two bytes, so this makes it 0xFFFF =
  // 65535.
  longName[directory + 28] = '\xFF';  // the first record's name runs past the end of the file
  longName[directory + 29] = '\xFF';
  // Cutting 30 bytes removes the end record and 8 bytes of the directory. In the last case
  // 0xFFFFFFFF says that the real size is in a ZIP64 extra field, which the record does not have;
  // it must not be taken as a size of 4 GiB.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty file", ""},
      {"not a zip", "this is plain text, long enough to hold an end record somewhere"},
      {"cut in the end record", good.substr(0, good.size() - 5)},
      {"cut in the directory", good.substr(0, good.size() - 30)},
      {"only the data", good.substr(0, 60)},
      {"wrong record count", badCount},
      {"directory offset outside", badOffset},
      {"name past the end of the file", longName},
      {"zip64 end record missing",
       [] {
         std::string z = testing::WriteZip(std::vector<ZipEntry>{{.name = "a", .data = "x"}},
                                           {.zip64End = true});
         // From the back come the end record (22 bytes), the ZIP64 locator (20) and the ZIP64 end
         // record (56), so this is the first byte of the last. The locator stays intact and now
         // points at something that is not an end record.
         z[z.size() - 22 - 20 - 56] = 'X';  // damage the ZIP64 end record's signature
         return z;
       }()},
      {"zip64 extra missing",
       testing::WriteZip(std::vector<ZipEntry>{
           {.name = "a", .data = "x", .compressedSize = 0xFFFFFFFF}})},
  };
  for (const auto& [name, bytes] : cases) {
    ForBothSources(bytes, [&](Result<Archive>& archive, const char* source) {
      ASSERT_FALSE(archive) << name << " (" << source << ")";
      EXPECT_EQ(archive.error().message, "zip: not a valid zip file") << name << " (" << source;
    });
  }
}

// Records that make the bytes of two entries, or an entry and the directory, overlap: each
// would let a small archive unpack to far more than its size.
TEST(ZipReaderTest, OverlappingEntriesDoNotOpen) {
  const ZipEntry hidden{.name = "b", .data = "hidden"};
  const std::string record = testing::LocalRecord(hidden);
  // Entry "c" carries the hidden record in its name (local header and directory); the second
  // entry points at the copy that find (or rfind) comes to.
  auto pointAtName = [&](bool inDirectory) {
    // Two passes: the first archive is built only to find where the copy lies, the second with
    // that offset filled in. This works because the offset's value does not change the layout. The
    // first match is the name in c's local header, at 30 + 1 = 31; the last is the name in c's
    // directory record, since the directory follows the entries.
    std::vector<ZipEntry> entries = {{.name = "c" + record, .data = "x"}, hidden};
    entries[1].localHeaderOffset = 0;
    const std::string first = testing::WriteZip(entries);
    entries[1].localHeaderOffset = inDirectory ? first.rfind(record) : first.find(record);
    return testing::WriteZip(entries);
  };
  // Offset 0 is where the first entry's own local header begins, so both directory records claim
  // the same bytes.
  ZipEntry sameRecord{.name = "a", .data = "abc"};
  sameRecord.localHeaderOffset = 0;
  ZipEntry inData = hidden;
  inData.localHeaderOffset = 30 + 1 + 2;  // a's header and name, then "xx"
  // A local header is 30 bytes, so "a" with "abc" takes 30 + 1 + 3 = 34 bytes and b begins at 34;
  // a compressed size of 4 ends at 35, one byte too far. With the descriptor b begins at 50: 31 +
  // 8 = 39 would still fit, but 39 + 16 = 55 does not. In the directory case b's data should end
  // at 68, where the directory begins, and ends at 69.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"one local record twice",
       testing::WriteZip(std::vector<ZipEntry>{{.name = "a", .data = "abc"}, sameRecord})},
      {"a record inside the data of another",
       testing::WriteZip(std::vector<ZipEntry>{{.name = "a", .data = "xx" + record}, inData})},
      {"data running into the next header",
       testing::WriteZip(std::vector<ZipEntry>{{.name = "a", .data = "abc", .compressedSize = 4},
                                               {.name = "b", .data = "def"}})},
      // The 16-byte descriptor ends where b begins; 5 more bytes of data reach into b only with
      // the descriptor counted.
      {"data descriptor running into the next header",
       testing::WriteZip(std::vector<ZipEntry>{
           {.name = "a", .data = "abc", .dataDescriptor = true, .compressedSize = 8},
           {.name = "b", .data = "def"}})},
      {"data running into the directory",
       testing::WriteZip(std::vector<ZipEntry>{{.name = "a", .data = "abc"},
                                               {.name = "b", .data = "def", .compressedSize = 4}})},
      {"a record inside the name of another", pointAtName(false)},
      {"a record inside the directory", pointAtName(true)},
  };
  for (const auto& [name, bytes] : cases) {
    ForBothSources(bytes, [&](Result<Archive>& archive, const char* source) {
      ASSERT_FALSE(archive) << name << " (" << source << ")";
      EXPECT_EQ(archive.error().message, "zip: entries overlap each other or the central directory")
          << name << " (" << source << ")";
    });
  }
}

TEST(ZipReaderTest, EmptyArchive) {
  // An archive without entries is valid: Open must succeed with an empty list instead of taking
  // the lack of records for damage.
  const std::string bytes = testing::WriteZip({});
  auto archive = Open(Source{.memory = Bytes(bytes)});
  ASSERT_TRUE(archive) << archive.error().message;
  EXPECT_TRUE(archive->entries.empty());
}

TEST(ZipReaderTest, DataChecks) {
  const std::string text = Pattern(100 * 1024);
  const std::string deflated = testing::Deflate(text);
  // Flipping one bit makes the value differ from the right one whatever the text is.
  const std::uint32_t wrong = testing::Crc32(text) ^ 1;
  const std::string large = Pattern(3u << 20);
  const std::string deflatedLarge = testing::Deflate(large);
  struct Case {
    std::string name;
    ZipEntry entry;
    std::string error;
    std::string content;  // what was delivered before the error
  };
  // A checksum error comes only at the end, so those cases expect the whole data. For data longer
  // than recorded the 32 KiB pieces decide: with 10 bytes recorded the first piece is already too
  // long and nothing is delivered, while (1 << 20) + 5 lets 32 pieces = 1048576 bytes through and
  // holds back the 33rd. The encrypted entry stores 12 + 6 = 18 bytes against 6 recorded, so its
  // one piece is held back as well.
  const std::vector<Case> cases = {
      {"unsupported bzip2", {.name = "x", .data = "BZh9", .method = 12},
       "zip: unsupported compression algorithm", ""},
      {"unsupported LZMA", {.name = "x", .data = "lzma", .method = 14},
       "zip: unsupported compression algorithm", ""},
      {"bad local header", {.name = "x", .data = "abc", .localSignature = 0x04034b51},
       "zip: not a valid zip file", ""},
      {"stored CRC mismatch", {.name = "x", .data = text, .crc32 = wrong}, "zip: checksum error",
       text},
      {"deflated CRC mismatch", {.name = "x", .data = text, .method = 8, .crc32 = wrong},
       "zip: checksum error", text},
      {"descriptor CRC mismatch",
       {.name = "x", .data = "abc", .dataDescriptor = true, .descriptorCrc32 = 7},
       "zip: checksum error", "abc"},
      // With a data descriptor a recorded 0 is a real value and must match.
      {"zero CRC with descriptor",
       {.name = "x", .data = "abc", .dataDescriptor = true, .crc32 = 0},
       "zip: checksum error", "abc"},
      {"stored shorter than recorded", {.name = "x", .data = "abc", .uncompressedSize = 4},
       "unexpected EOF", "abc"},
      {"deflated shorter than recorded",
       {.name = "x", .data = "abc", .method = 8, .uncompressedSize = 4}, "unexpected EOF", "abc"},
      {"deflated data cut",
       {.name = "x", .data = text, .method = 8, .rawData = deflated.substr(0, deflated.size() / 2)},
       "unexpected EOF", ""},
      {"deflated stream longer than recorded",
       {.name = "x", .data = text, .method = 8, .uncompressedSize = 10},
       "zip: not a valid zip file", ""},
      {"corrupt deflated data",
       {.name = "x", .data = "abc", .method = 8, .rawData = std::string("\xff\xff\xff\xff", 4)},
       "zip: corrupt deflated data: invalid block type", ""},
      // A distance that reaches before the first byte of the data.
      {"distance before the start of the data",
       {.name = "x", .data = std::string(600, 'z'), .method = 8,
        .rawData = std::string("\xab\xca\x2c\x30\x33\x51\xa4\x1a\x25\x47\x49\xaa\x92\x00", 14)},
       "zip: corrupt deflated data: invalid distance too far back", "zip64!"},
      // The same in entries past the first megabyte, which pass through many buffers.
      {"large: distance before the start",
       {.name = "x", .data = std::string(600, 'z'), .method = 8,
        .rawData = std::string("\xab\xca\x2c\x30\x33\x51\xa4\x1a\x25\x47\x49\xaa\x92\x00", 14),
        .uncompressedSize = 2u << 20},
       "zip: corrupt deflated data: invalid distance too far back", "zip64!"},
      {"large: CRC mismatch", {.name = "x", .data = large, .method = 8, .crc32 = 1},
       "zip: checksum error", large},
      {"large: data cut",
       {.name = "x", .data = large, .method = 8,
        .rawData = deflatedLarge.substr(0, deflatedLarge.size() / 2)},
       "unexpected EOF", large.substr(0, 0)},
      {"large: longer than recorded",
       {.name = "x", .data = large, .method = 8, .uncompressedSize = (1u << 20) + 5},
       "zip: not a valid zip file", large.substr(0, 1u << 20)},
      {"large: shorter than recorded",
       {.name = "x", .data = large, .method = 8, .uncompressedSize = large.size() + 1},
       "unexpected EOF", large},
      {"encrypted stored data", {.name = "x", .data = "secret", .flags = 0x0001,
        .rawData = std::string(12, 'h') + "secret"}, "zip: not a valid zip file", ""},
  };
  for (const auto& c : cases) {
    // The second entry is sound and is read last, to show what a failure in the first leaves
    // behind.
    const std::vector<ZipEntry> entries = {c.entry, {.name = "after", .data = "ok"}};
    ForBothSources(testing::WriteZip(entries), [&](Result<Archive>& archive, const char* source) {
      ASSERT_TRUE(archive) << c.name << ": " << archive.error().message;
      // The default buffer of 32 KiB is part of the expectation: the contents in the table hold
      // for pieces of that size.
      const Outcome outcome = ReadEntry(*archive, 0);
      EXPECT_EQ(outcome.error, c.error) << c.name << " (" << source << ")";
      // Writing into a file gives the same error after the same bytes.
      const Outcome copied = ReadEntry(*archive, 0, 0);
      EXPECT_EQ(copied.error, c.error) << c.name << " (" << source << ", CopyTo)";
      EXPECT_TRUE(copied.content == outcome.content) << c.name << " (" << source << ", CopyTo)";
      // How much can be inflated from half a stream is not fixed here, so for the cut cases the
      // table's content is not used and the delivered bytes need only be a prefix of the original.
      // The case names choose this branch and the text to compare with, so renaming a case can
      // change its check.
      if (c.name.ends_with("data cut")) {
        EXPECT_TRUE((c.name.starts_with("large") ? large : text).starts_with(outcome.content))
            << c.name;
      } else {
        EXPECT_TRUE(outcome.content == c.content)
            << c.name << " (" << source << "): " << outcome.content.size() << " bytes";
      }
      // A failed entry leaves the archive readable.
      const Outcome after = ReadEntry(*archive, 1);
      EXPECT_EQ(after.error, "") << c.name;
      EXPECT_EQ(after.content, "ok") << c.name;
    });
  }
}

// A local record after the directory (in the archive comment) overlaps nothing, so its data may
// run past the end of the archive: the stream ends short.
TEST(ZipReaderTest, DataRunningPastTheEndOfTheArchive) {
  const ZipEntry cut{.name = "c", .data = "0123456789", .compressedSize = 100};
  const std::string record = testing::LocalRecord(cut);
  std::vector<ZipEntry> entries = {cut};
  // Again two passes, with the offset known after the first. The archive comment is the last thing
  // in the file, so the record in it starts at first.size() - record.size(), and the second pass
  // has the same layout.
  entries[0].localHeaderOffset = 0;
  const std::string first = testing::WriteZip(entries, {.comment = record});
  entries[0].localHeaderOffset = first.size() - record.size();
  ForBothSources(testing::WriteZip(entries, {.comment = record}),
                 [&](Result<Archive>& archive, const char* source) {
                   ASSERT_TRUE(archive) << source << ": " << archive.error().message;
                   for (std::size_t buffer : {std::size_t{32 * 1024}, std::size_t{0}}) {
                     const Outcome outcome = ReadEntry(*archive, 0, buffer);
                     EXPECT_EQ(outcome.error, "unexpected EOF") << source << " " << buffer;
                     // The archive ends right after these 10 of the 100 recorded bytes; they are
                     // delivered before the error.
                     EXPECT_EQ(outcome.content, "0123456789") << source << " " << buffer;
                   }
                 });
}

// The piece that would run past the recorded size is held back; what came before it is delivered.
TEST(ZipReaderTest, StoredDataLongerThanRecorded) {
  const std::string text = Pattern(200 * 1024);
  const std::uint64_t recorded = 100 * 1024;
  // The CRC-32 is that of the first 100 KiB, so a reader that simply stopped at the recorded size
  // would find it correct and report a clean end. Only the size check can catch this entry.
  const std::vector<ZipEntry> entries = {{.name = "x",
                                          .data = text,
                                          .crc32 = testing::Crc32(text.substr(0, recorded)),
                                          .uncompressedSize = recorded}};
  ForBothSources(testing::WriteZip(entries), [&](Result<Archive>& archive, const char* source) {
    ASSERT_TRUE(archive);
    const Outcome outcome = ReadEntry(*archive, 0);
    EXPECT_EQ(outcome.error, "zip: not a valid zip file") << source;
    // Only bounds are checked: something was delivered, but not the piece that crosses the
    // recorded size, nor a part of it cut to fit.
    EXPECT_LT(outcome.content.size(), recorded) << source;
    EXPECT_GT(outcome.content.size(), 0u) << source;
    EXPECT_TRUE(text.starts_with(outcome.content)) << source;
  });
}

// The same for deflated data: 32 KiB pieces, the one that crosses the recorded size held back,
// whether read or written into a file.
TEST(ZipReaderTest, DeflatedDataLongerThanRecorded) {
  const std::string text = Pattern(200 * 1024);
  const std::uint64_t recorded = 100 * 1024;
  const std::vector<ZipEntry> entries = {
      {.name = "x", .data = text, .method = 8, .uncompressedSize = recorded}};
  ForBothSources(testing::WriteZip(entries), [&](Result<Archive>& archive, const char* source) {
    ASSERT_TRUE(archive);
    for (std::size_t buffer : {std::size_t{32 * 1024}, std::size_t{0}}) {
      const Outcome outcome = ReadEntry(*archive, 0, buffer);
      EXPECT_EQ(outcome.error, "zip: not a valid zip file") << source << " " << buffer;
      // Three pieces make 98304 bytes, below the recorded 102400; a fourth would reach 131072 and
      // is held back whole. CopyTo gives the same count because ReadEntry hands it a buffer of 32
      // KiB too.
      EXPECT_EQ(outcome.content.size(), 3u * 32 * 1024) << source << " " << buffer;
      EXPECT_TRUE(text.starts_with(outcome.content)) << source << " " << buffer;
    }
  });
}

}  // namespace
}  // namespace quorvel::zip
