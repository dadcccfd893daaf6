/*
 * Checks that a download record comes back unchanged from its text and from disk, and that damaged
 * text gives no record. The tests share one sample record, whose text is cut at each length or has
 * one piece replaced before it is parsed. The last test writes two records to the same path and
 * reads back the second.
 */
#include "internal/install/layout.h"
#include "internal/update/download_record.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/test_temp_dir.h"

namespace quorvel::update {
namespace {

// DamagedFieldsAreNoRecord searches this record's text for literal pieces such as size=67109036,
// so a value changed here has to change there too.
DownloadRecord Sample() {
  return {.url = "https://example.test/o/r/releases/download/v1/a.zip",
          .file = "C:\\D\\update\\v1\\a.zip",
          .whole = true,
          .etag = "\"0b1e4c1a-9f2e-4c1d-8a7b-3c2d1e0f9a8b\"",
          .lastModified = "Sun, 20 Dec 2026 14:15:03 GMT",
          .size = 67109036,
          .sha256 = std::string(64, 'a')};
}

// A field added to DownloadRecord has to be compared here as well, or a round trip that loses it
// still passes.
bool Same(const DownloadRecord& a, const DownloadRecord& b) {
  return a.url == b.url && a.file == b.file && a.whole == b.whole && a.etag == b.etag &&
         a.lastModified == b.lastModified && a.size == b.size && a.sha256 == b.sha256;
}

// A record that a crash or a full disk cut short anywhere must never pass for one.
TEST(DownloadRecord, EveryCutIsNoRecord) {
  const std::string text = FormatDownloadRecord(Sample());
  const std::optional<DownloadRecord> whole = ParseDownloadRecord(text);
  ASSERT_TRUE(whole);
  EXPECT_TRUE(Same(*whole, Sample()));
  // The longest cut drops just the final line break, so even that text has to be refused.
  for (std::size_t n = 0; n < text.size(); ++n) {
    EXPECT_FALSE(ParseDownloadRecord(text.substr(0, n))) << "cut after " << n << " bytes";
  }
}

TEST(DownloadRecord, DamagedFieldsAreNoRecord) {
  struct Case {
    const char* name;
    std::string from, to;
  };
  const Case cases[] = {
      {"another format", "record 1", "record 2"},
      {"state neither whole nor part", "state=whole", "state=done"},
      {"size not a number", "size=67109036", "size=67109036x"},
      {"size empty", "size=67109036", "size="},
      {"digest too short", std::string(64, 'a'), std::string(63, 'a')},
      {"digest not hex", std::string(64, 'a'), std::string(63, 'a') + "g"},
      {"digest in capitals", std::string(64, 'a'), std::string(64, 'A')},
      {"a line more", "\nend\n", "\nx=y\nend\n"},
      {"text after the end", "\nend\n", "\nend\nmore\n"},
      {"empty url", "url=https://example.test/o/r/releases/download/v1/a.zip", "url="},
  };
  for (const Case& c : cases) {
    std::string text = FormatDownloadRecord(Sample());
    const std::size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.name;
    text.replace(at, c.from.size(), c.to);
    EXPECT_FALSE(ParseDownloadRecord(text)) << c.name;
  }
}

TEST(DownloadRecord, WrittenWholeAndReadBack) {
  fs::TestTempDir dir;
  const std::string path = install::LayoutOf(dir.path).download;
  EXPECT_FALSE(ReadDownloadRecord(path)) << "no file, no record";
  ASSERT_TRUE(fs::MkdirAll(dir / "update"));
  // Differs from Sample() in its state alone, so reading it back shows that the second write
  // replaced the first.
  DownloadRecord part = Sample();
  part.whole = false;
  ASSERT_TRUE(WriteDownloadRecord(path, Sample()));
  ASSERT_TRUE(WriteDownloadRecord(path, part));  // over an existing one
  const std::optional<DownloadRecord> read = ReadDownloadRecord(path);
  ASSERT_TRUE(read);
  EXPECT_TRUE(Same(*read, part));
  EXPECT_FALSE(fs::ReadTestFile(path + ".new")) << "the staged text is renamed into place";

  // The writer checks the fields before it writes, so this refusal leaves the record already at
  // path as it was.
  DownloadRecord broken = Sample();
  broken.etag = "\"a\"\n\"b\"";
  EXPECT_FALSE(WriteDownloadRecord(path, broken)) << "a line break in a field";
}

}  // namespace
}  // namespace quorvel::update
