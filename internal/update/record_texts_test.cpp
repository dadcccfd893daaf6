// The launcher's record files as earlier launchers wrote them, typed out byte for byte: each
// reader still takes them as the same record, and each writer still writes that record so. A
// launcher that updates itself finds the records of the one before it; a change of format shows
// here first.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "internal/install/install_record.h"
#include "internal/install/install_transaction.h"
#include "internal/update/download_record.h"
#include "internal/update/health.h"
#include "internal/update/highest_version.h"
#include "testing/test_temp_dir.h"

namespace quorvel::update {
namespace {

using install::InstalledFile;
using install::InstalledRelease;
using install::InstallJournal;
using install::JournalStep;

// Two well-formed digests of 64 hex digits that differ from each other. The records pair them with
// sizes and names freely, so these tests also rely on a digest being read and written as plain
// text, with no check against any content.
const std::string kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Each record's fields as one tuple, compared at once and shown when they differ.
auto Fields(const InstalledRelease& r) {
  // Tuples bring their own member-by-member comparison, so the nested files are flattened into
  // them too. The last number is the signed one: a write time may be negative, as the -5 below
  // shows.
  std::vector<std::tuple<std::string, std::string, std::uint64_t, std::uint64_t, std::uint64_t,
                         std::int64_t>>
      files;
  for (const InstalledFile& f : r.files) {
    files.emplace_back(f.path, f.sha256, f.identity.volume, f.identity.index, f.identity.size,
                       f.identity.lastWrite);
  }
  // The tuple holds copies and so outlives the record. A field added to InstalledRelease has to be
  // added here as well, or a reader that drops it would still pass the comparison.
  return std::make_tuple(r.tag, r.url, r.etag, r.lastModified, r.archiveSHA256, r.scope, files,
                         r.leftovers, r.oldStaging);
}

auto Fields(const InstallJournal& j) {
  std::vector<std::tuple<int, std::string, bool>> steps;
  for (const JournalStep& s : j.steps) {
    // The kind goes in as a number, so a mismatch prints as an int next to the path.
    steps.emplace_back(static_cast<int>(s.kind), s.path, s.replaces);
  }
  // Steps keep their order in the comparison: the same steps in another order are a different
  // journal.
  return std::make_tuple(j.renaming, j.madeDirs, steps);
}

auto Fields(const DownloadRecord& r) {
  return std::make_tuple(r.url, r.file, r.whole, r.etag, r.lastModified, r.size, r.sha256);
}

auto Fields(const FailedRelease& r) { return std::make_tuple(r.tag, r.url, r.sha256, r.reason); }

// Each case is checked in both directions from one pair of text and record. The text must
// therefore be exactly what the writer produces, not merely something the reader accepts.
TEST(RecordTexts, InstalledRelease) {
  struct Case {
    const char* name;
    // A std::string and not a literal, because the digest constants are spliced in at run time.
    std::string text;
    InstalledRelease record;
  };
  // A file line holds size, digest, volume, index, write time and then the path: "67108864 ...
  // 2049 1234567 1797000000123456789 quorvel.exe" gives size 67108864, volume 2049 and index
  // 1234567. The path comes last and runs to the line's end, so "read me" keeps its space.
  // 18446744073709551615 is the largest 64-bit unsigned value. In the second case the empty
  // validators still have their lines, while empty leftover and old-staging lists leave none.
  const Case cases[] = {
      {"release scope with leftovers and old staging",
       "quorvel installed release 1\n"
       "tag=v0.2.0\n"
       "url=https://gitea.example/o/r/releases/download/v0.2.0/quorvel-windows.zip\n"
       "etag=\"5f3a-61c2\"\n"
       "last-modified=Sun, 20 Dec 2026 14:15:03 GMT\n"
       "archive-sha256=" + kAbcDigest + "\n"
       "scope=release\n"
       "file=67108864 " + kEmptyDigest + " 2049 1234567 1797000000123456789 quorvel.exe\n"
       "file=0 " + kAbcDigest + " 18446744073709551615 7 -5 docs\\read me \xC3\xA9.txt\n"
       "leftover=quorvel_launcher.exe.bak\n"
       "leftover=lib\\old.dll.bak\n"
       "old-staging=v0.1.0\n"
       "end\n",
       {.tag = "v0.2.0",
        .url = "https://gitea.example/o/r/releases/download/v0.2.0/quorvel-windows.zip",
        .etag = "\"5f3a-61c2\"",
        .lastModified = "Sun, 20 Dec 2026 14:15:03 GMT",
        .archiveSHA256 = kAbcDigest,
        .scope = install::InstallScope::Release,
        .files = {{.path = "quorvel.exe", .sha256 = kEmptyDigest,
                   .identity = {.volume = 2049, .index = 1234567, .size = 67108864,
                                .lastWrite = 1797000000123456789}},
                  {.path = "docs\\read me \xC3\xA9.txt", .sha256 = kAbcDigest,
                   .identity = {.volume = 18446744073709551615u, .index = 7, .size = 0,
                                .lastWrite = -5}}},
        .leftovers = {"quorvel_launcher.exe.bak", "lib\\old.dll.bak"},
        .oldStaging = {"v0.1.0"}}},
      {"exe scope without validators",
       "quorvel installed release 1\n"
       "tag=1.0.0-rc.1+b5\n"
       "url=https://h/a.zip\n"
       "etag=\n"
       "last-modified=\n"
       "archive-sha256=" + kEmptyDigest + "\n"
       "scope=exe\n"
       "file=12 " + kAbcDigest + " 0 0 0 quorvel.exe\n"
       "end\n",
       {.tag = "1.0.0-rc.1+b5",
        .url = "https://h/a.zip",
        .archiveSHA256 = kEmptyDigest,
        .scope = install::InstallScope::Exe,
        .files = {{.path = "quorvel.exe", .sha256 = kAbcDigest, .identity = {.size = 12}}}}},
  };
  for (const Case& c : cases) {
    const std::optional<InstalledRelease> read = install::ParseInstalled(c.text);
    // ASSERT and not EXPECT, since the next line dereferences the result.
    ASSERT_TRUE(read) << c.name;
    EXPECT_EQ(Fields(*read), Fields(c.record)) << c.name;
    // Formats the expected record and not the one just read, so that an error in the reader and a
    // matching one in the writer can't cancel out.
    EXPECT_EQ(install::FormatInstalled(c.record), c.text) << c.name;
  }
}

TEST(RecordTexts, InstallJournal) {
  using Kind = JournalStep::Kind;
  struct Case {
    const char* name;
    std::string text;
    InstallJournal journal;
  };
  // The dir lines fill madeDirs and stand before the steps, which follow in their own order. Only
  // put carries a flag: "put 1 quorvel.exe" reads as replaces true, "put 0 lib\plugins\a b.dll" as
  // false with the space kept in the path. The last case relies on a default journal being in the
  // staging phase with both lists empty.
  const Case cases[] = {
      {"staging, every kind of step",
       "quorvel install journal 1\n"
       "phase=staging\n"
       "dir lib\n"
       "dir lib\\plugins\n"
       "drop old.txt\n"
       "put 1 quorvel.exe\n"
       "put 0 lib\\plugins\\a b.dll\n"
       "folder docs\n"
       "end\n",
       {.renaming = false,
        .steps = {{.kind = Kind::Drop, .path = "old.txt"},
                  {.kind = Kind::Put, .path = "quorvel.exe", .replaces = true},
                  {.kind = Kind::Put, .path = "lib\\plugins\\a b.dll"},
                  {.kind = Kind::Folder, .path = "docs"}},
        .madeDirs = {"lib", "lib\\plugins"}}},
      {"renaming",
       "quorvel install journal 1\nphase=renaming\nput 1 quorvel.exe\nend\n",
       {.renaming = true, .steps = {{.kind = Kind::Put, .path = "quorvel.exe", .replaces = true}}}},
      {"nothing to do", "quorvel install journal 1\nphase=staging\nend\n", {}},
  };
  for (const Case& c : cases) {
    const std::optional<InstallJournal> read = install::ParseJournal(c.text);
    // For the journal with nothing to do this tells an empty journal, which is a valid record,
    // from a text that is refused.
    ASSERT_TRUE(read) << c.name;
    EXPECT_EQ(Fields(*read), Fields(c.journal)) << c.name;
    EXPECT_EQ(install::FormatJournal(c.journal), c.text) << c.name;
  }
}

TEST(RecordTexts, Download) {
  struct Case {
    const char* name;
    std::string text;
    DownloadRecord record;
  };
  // The second record leaves out whole, etag and size, so it also pins their defaults: state=part,
  // an empty etag line and size=0. The file path is kept as written, with backslashes or slashes.
  const Case cases[] = {
      {"whole, with both validators",
       "quorvel download record 1\n"
       "url=https://gitea.example/o/r/releases/download/v0.2.0/quorvel-windows.zip\n"
       "file=C:\\Users\\\xC3\xA9\\Quorvel\\update\\v0.2.0\\quorvel-windows.zip\n"
       "state=whole\n"
       "etag=\"5f3a-61c2\"\n"
       "last-modified=Sun, 20 Dec 2026 14:15:03 GMT\n"
       "size=67109036\n"
       "sha256=" + kAbcDigest + "\n"
       "end\n",
       {.url = "https://gitea.example/o/r/releases/download/v0.2.0/quorvel-windows.zip",
        .file = "C:\\Users\\\xC3\xA9\\Quorvel\\update\\v0.2.0\\quorvel-windows.zip",
        .whole = true,
        .etag = "\"5f3a-61c2\"",
        .lastModified = "Sun, 20 Dec 2026 14:15:03 GMT",
        .size = 67109036,
        .sha256 = kAbcDigest}},
      {"a part, Last-Modified only",
       "quorvel download record 1\n"
       "url=https://h/a.zip\n"
       "file=/tmp/D/update/v1/a.zip\n"
       "state=part\n"
       "etag=\n"
       "last-modified=Mon, 01 Jan 2024 00:00:00 GMT\n"
       "size=0\n"
       "sha256=" + kEmptyDigest + "\n"
       "end\n",
       {.url = "https://h/a.zip",
        .file = "/tmp/D/update/v1/a.zip",
        .lastModified = "Mon, 01 Jan 2024 00:00:00 GMT",
        .sha256 = kEmptyDigest}},
  };
  for (const Case& c : cases) {
    const std::optional<DownloadRecord> read = ParseDownloadRecord(c.text);
    ASSERT_TRUE(read) << c.name;
    EXPECT_EQ(Fields(*read), Fields(c.record)) << c.name;
    EXPECT_EQ(FormatDownloadRecord(c.record), c.text) << c.name;
  }
}

// The texts an earlier launcher could write that are no record now: its download record refused
// only line breaks, and a validator with another control character (ascii::IsControl) is refused
// by the reader and the writer now, as in every other record. That costs one whole download.
TEST(RecordTexts, DownloadFieldWithAControlCharacterIsNoLongerARecord) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, as the lambdas below capture nothing.
    void (*damage)(DownloadRecord&);
  };
  // Each case spoils one character of an otherwise good record: index 4 of "Mon, 01 Jan" is the
  // space after the comma, index 1 of the quoted ETag is its letter a. The NUL replaces the h of
  // https and doesn't shorten the string, because std::string keeps its length apart.
  const Case cases[] = {
      {"tab in Last-Modified", [](DownloadRecord& r) { r.lastModified[4] = '\t'; }},
      {"DEL in the ETag", [](DownloadRecord& r) { r.etag[1] = '\x7F'; }},
      {"escape in the file", [](DownloadRecord& r) { r.file += '\x1B'; }},
      {"NUL in the URL", [](DownloadRecord& r) { r.url[0] = '\0'; }},
  };
  fs::TestTempDir dir;
  const std::string path = dir / ".download";
  for (const Case& c : cases) {
    // Built anew in each round, since the damage changes it in place.
    DownloadRecord record{.url = "https://h/a.zip",
                          .file = "C:\\D\\update\\v1\\a.zip",
                          .etag = "\"a\"",
                          .lastModified = "Mon, 01 Jan 2024 00:00:00 GMT",
                          .size = 5,
                          .sha256 = kEmptyDigest};
    // The undamaged record must parse first; otherwise the refusal below could have some other
    // cause than the one character.
    ASSERT_TRUE(ParseDownloadRecord(FormatDownloadRecord(record))) << c.name;
    c.damage(record);
    EXPECT_FALSE(ParseDownloadRecord(FormatDownloadRecord(record))) << c.name;
    // The writer has to refuse by itself, before it touches the file, and not leave the damage for
    // the next reader to find.
    const Status written = WriteDownloadRecord(path, record);
    ASSERT_FALSE(written) << c.name;
    EXPECT_EQ(written.error().message,
              "download record " + path + ": a field holds a control character")
        << c.name;
    // All cases share one path, so a file written by one of them would show in the later ones too.
    EXPECT_FALSE(fs::ReadTestFile(path)) << c.name << ": nothing written";
  }
}

TEST(RecordTexts, FailedRelease) {
  struct Case {
    const char* name;
    std::string text;
    FailedRelease record;
  };
  // These lines have no keys and are told apart by position: tag, URL, digest, reason. An empty
  // reason therefore still takes its blank line before "end". The reason's percent sign and double
  // space come through unchanged.
  const Case cases[] = {
      {"a reason of the system's",
       "quorvel failed release 1\n"
       "v0.2.0\n"
       "https://gitea.example/o/r/releases/download/v0.2.0/quorvel-windows.zip\n" +
           kAbcDigest +
           "\n"
           "%1 is not a valid Win32 application.  (exit code 193)\n"
           "end\n",
       {.tag = "v0.2.0",
        .url = "https://gitea.example/o/r/releases/download/v0.2.0/quorvel-windows.zip",
        .sha256 = kAbcDigest,
        .reason = "%1 is not a valid Win32 application.  (exit code 193)"}},
      {"no reason",
       "quorvel failed release 1\nv1\nhttps://h/a.zip\n" + kEmptyDigest + "\n\nend\n",
       {.tag = "v1", .url = "https://h/a.zip", .sha256 = kEmptyDigest}},
  };
  for (const Case& c : cases) {
    const std::optional<FailedRelease> read = ParseFailedRelease(c.text);
    ASSERT_TRUE(read) << c.name;
    EXPECT_EQ(Fields(*read), Fields(c.record)) << c.name;
    EXPECT_EQ(FormatFailedRelease(c.record), c.text) << c.name;
  }
}

TEST(RecordTexts, HighestVersion) {
  struct Case {
    std::string text;
    std::string tag;
  };
  // The tag is the whole content after the heading, with no end line. It is stored in full, build
  // part included, although semantic versioning ignores that part when it orders versions.
  const Case cases[] = {
      {"quorvel highest version 1\nv2.0.0\n", "v2.0.0"},
      {"quorvel highest version 1\n1.0.0-rc.1+build.5\n", "1.0.0-rc.1+build.5"},
  };
  for (const Case& c : cases) {
    // Compared without a dereference, so a refused text fails here and the next case still runs.
    EXPECT_EQ(ParseHighestVersion(c.text), c.tag) << c.tag;
    EXPECT_EQ(FormatHighestVersion(c.tag), c.text) << c.tag;
  }
}

}  // namespace
}  // namespace quorvel::update
