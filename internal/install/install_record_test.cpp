#include "internal/install/layout.h"
#include "internal/install/install_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/test_temp_dir.h"

namespace quorvel::install {
namespace {

InstalledRelease Sample() {
  return {.tag = "v0.2.0",
          .url = "https://example.test/o/r/releases/download/v0.2.0/a.zip",
          .etag = "\"0b1e4c1a-9f2e-4c1d-8a7b-3c2d1e0f9a8b\"",
          .lastModified = "Sun, 20 Dec 2026 14:15:03 GMT",
          .archiveSHA256 = std::string(64, 'a'),
          .scope = install::InstallScope::Release,
          .files = {{.path = "quorvel.exe", .sha256 = std::string(64, 'b'),
                     .identity = {.volume = 2049, .index = 1234567, .size = 67108864,
                                  .lastWrite = 1797000000123456789}},
                    {.path = "docs\\read me.txt", .sha256 = std::string(64, 'c'),
                     .identity = {.volume = 2049, .index = 7, .size = 0, .lastWrite = -5}}},
          .leftovers = {"quorvel_launcher.exe.bak"},
          .oldStaging = {"v0.1.0"}};
}

// A record that a crash or a full disk cut short anywhere must never pass for one.
TEST(InstalledRecord, RoundTripAndEveryCutIsNoRecord) {
  const std::string text = FormatInstalled(Sample());
  const std::optional<InstalledRelease> whole = ParseInstalled(text);
  ASSERT_TRUE(whole);
  EXPECT_EQ(FormatInstalled(*whole), text);
  ASSERT_EQ(whole->files.size(), 2u);
  EXPECT_EQ(whole->files[1].path, "docs\\read me.txt");
  EXPECT_EQ(whole->files[1].identity, Sample().files[1].identity);
  for (std::size_t n = 0; n < text.size(); ++n) {
    EXPECT_FALSE(ParseInstalled(text.substr(0, n))) << "cut after " << n << " bytes";
  }
}

// A record is trusted for what it proves only: anything out of its rules makes it none, above all
// a path that would lead a later install out of the install directory or into update\.
TEST(InstalledRecord, DamagedOrForeignRecordsAreNone) {
  const std::string good = FormatInstalled(Sample());
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"another format", replaced("quorvel installed release 1", "quorvel installed release 2")},
      {"the download record's format", "quorvel download record 1\nend\n"},
      {"empty tag", replaced("tag=v0.2.0", "tag=")},
      {"short archive digest", replaced("archive-sha256=" + std::string(64, 'a'),
                                        "archive-sha256=" + std::string(63, 'a'))},
      {"upper-case digest", replaced(std::string(64, 'b'), std::string(64, 'B'))},
      {"unknown scope", replaced("scope=release", "scope=all")},
      {"no file", replaced("\nfile=", "\nnote=")},
      {"size not a number", replaced("file=67108864", "file=64M")},
      {"file line without a path", replaced(" quorvel.exe\n", "\n")},
      {"absolute path", replaced(" quorvel.exe\n", " C:\\quorvel.exe\n")},
      {"rooted path", replaced(" quorvel.exe\n", " \\quorvel.exe\n")},
      {"climbing path", replaced(" quorvel.exe\n", " ..\\quorvel.exe\n")},
      {"path in update", replaced(" quorvel.exe\n", " Update\\.installed\n")},
      {"path with a slash", replaced(" quorvel.exe\n", " bin/quorvel.exe\n")},
      {"leftover that climbs", replaced("leftover=quorvel_launcher.exe.bak", "leftover=..\\x")},
      {"old staging of the record's own name", replaced("old-staging=v0.1.0", "old-staging=.x")},
      {"unknown line", replaced("\nend\n", "\nextra=1\nend\n")},
      // Control characters other than the line break: the writer never wrote them.
      {"tab in the tag", replaced("tag=v0.2.0", "tag=v0.2.0\t")},
      {"carriage return in the URL", replaced("/a.zip\n", "/a.zip\r\n")},
      {"DEL in the ETag", replaced("etag=\"", "etag=\x7F\"")},
      {"escape in Last-Modified", replaced("Sun,", "\x1BSun,")},
      {"DEL in a path", replaced(" quorvel.exe\n", " quorvel\x7F.exe\n")},
      {"DEL in a leftover", replaced("leftover=quorvel", "leftover=\x7Fquorvel")},
      {"DEL in old staging", replaced("old-staging=v0.1.0", "old-staging=v0.1.0\x7F")},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(ParseInstalled(c.text)) << c.name;
  }
}

TEST(InstalledRecord, WrittenDurablyAndReadBack) {
  fs::TestTempDir dir;
  EXPECT_FALSE(ReadInstalled(install::LayoutOf(dir.path))) << "no record yet";
  ASSERT_TRUE(fs::MkdirAll(dir / "update"));
  ASSERT_TRUE(WriteInstalled(install::LayoutOf(dir.path), Sample()));
  const std::optional<InstalledRelease> read = ReadInstalled(install::LayoutOf(dir.path));
  ASSERT_TRUE(read);
  EXPECT_EQ(FormatInstalled(*read), FormatInstalled(Sample()));
  EXPECT_FALSE(fs::ReadTestFile(install::LayoutOf(dir.path).installed + ".new"));

  // One rule for both sides: a field with a control character is neither written nor read, so
  // that no record the reader takes is one the writer refuses (a transaction that keeps it for a
  // rollback would fail on it).
  struct Broken {
    const char* name;
    void (*damage)(InstalledRelease&);
  };
  const Broken broken[] = {
      {"line break in a path", [](InstalledRelease& r) { r.files[0].path = "a\nb"; }},
      {"tab in the tag", [](InstalledRelease& r) { r.tag += '\t'; }},
      {"carriage return in the URL", [](InstalledRelease& r) { r.url += '\r'; }},
      {"NUL in the ETag", [](InstalledRelease& r) { r.etag.insert(1, 1, '\0'); }},
      {"unit separator in Last-Modified", [](InstalledRelease& r) { r.lastModified += '\x1F'; }},
      {"DEL in Last-Modified", [](InstalledRelease& r) { r.lastModified += '\x7F'; }},
      {"DEL in a path", [](InstalledRelease& r) { r.files[1].path += '\x7F'; }},
      {"DEL in a leftover", [](InstalledRelease& r) { r.leftovers[0] += '\x7F'; }},
      {"bell in old staging", [](InstalledRelease& r) { r.oldStaging[0] += '\a'; }},
  };
  for (const Broken& b : broken) {
    InstalledRelease record = Sample();
    b.damage(record);
    const Status written = WriteInstalled(install::LayoutOf(dir.path), record);
    ASSERT_FALSE(written) << b.name;
    EXPECT_EQ(written.error().message, "installed-release record " +
                                           install::LayoutOf(dir.path).installed +
                                           ": a field holds a control character")
        << b.name;
    EXPECT_FALSE(ParseInstalled(FormatInstalled(record))) << b.name;
    EXPECT_EQ(FormatInstalled(*ReadInstalled(install::LayoutOf(dir.path))), FormatInstalled(Sample())) << b.name;
  }
  // Bytes above DEL (UTF-8) are no control characters: written and read back.
  InstalledRelease international = Sample();
  international.tag = "v0.2.0-\xC3\xA9";
  international.files[1].path = "docs\\\xC3\xA9t\xC3\xA9.txt";
  ASSERT_TRUE(WriteInstalled(install::LayoutOf(dir.path), international));
  EXPECT_EQ(FormatInstalled(*ReadInstalled(install::LayoutOf(dir.path))), FormatInstalled(international));
}

// The identity check sees a rewrite of the same bytes, and a rename keeps it.
TEST(InstalledRecord, FilesIntactByIdentity) {
  fs::TestTempDir dir;
  fs::WriteTestFile(dir / "a.dll", "library");
  InstalledRelease record = Sample();
  record.files = {{.path = "a.dll", .sha256 = std::string(64, 'b'),
                   .identity = fs::IdentityOf(dir / "a.dll").value()}};
  EXPECT_TRUE(FilesIntact(record, install::LayoutOf(dir.path)));
  ASSERT_TRUE(fs::Rename(dir / "a.dll", dir / "b.dll"));
  ASSERT_TRUE(fs::Rename(dir / "b.dll", dir / "a.dll"));
  EXPECT_TRUE(FilesIntact(record, install::LayoutOf(dir.path))) << "a rename changed the identity";
  // The same bytes written again through a new file: another identity.
  fs::WriteTestFile(dir / "c.dll", "library");
  ASSERT_TRUE(fs::Rename(dir / "c.dll", dir / "a.dll"));
  EXPECT_FALSE(FilesIntact(record, install::LayoutOf(dir.path)));
  ASSERT_TRUE(fs::Remove(dir / "a.dll"));
  EXPECT_FALSE(FilesIntact(record, install::LayoutOf(dir.path)));
}

}  // namespace
}  // namespace quorvel::install
