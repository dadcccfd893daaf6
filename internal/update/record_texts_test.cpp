// The launcher's record files as earlier launchers wrote them, typed out byte for byte: each
// reader still takes them as the same record, and each writer still writes that record so. A
// launcher that updates itself finds the records of the one before it; a change of format shows
// here first.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/install/install_record.h"
#include "internal/install/install_transaction.h"
#include "internal/update/download_record.h"
#include "internal/update/health.h"
#include "internal/update/highest_version.h"

namespace quorvel::update {
namespace {

using install::InstalledFile;
using install::InstalledRelease;
using install::InstallJournal;
using install::JournalStep;

const std::string kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(RecordTexts, InstalledRelease) {
  struct Case {
    const char* name;
    std::string text;
    InstalledRelease record;
  };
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
        .scope = "release",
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
        .scope = "exe",
        .files = {{.path = "quorvel.exe", .sha256 = kAbcDigest, .identity = {.size = 12}}}}},
  };
  for (const Case& c : cases) {
    const std::optional<InstalledRelease> read = install::ParseInstalled(c.text);
    ASSERT_TRUE(read) << c.name;
    EXPECT_EQ(read->tag, c.record.tag) << c.name;
    EXPECT_EQ(read->url, c.record.url) << c.name;
    EXPECT_EQ(read->etag, c.record.etag) << c.name;
    EXPECT_EQ(read->lastModified, c.record.lastModified) << c.name;
    EXPECT_EQ(read->archiveSHA256, c.record.archiveSHA256) << c.name;
    EXPECT_EQ(read->scope, c.record.scope) << c.name;
    ASSERT_EQ(read->files.size(), c.record.files.size()) << c.name;
    for (std::size_t i = 0; i < read->files.size(); ++i) {
      EXPECT_EQ(read->files[i].path, c.record.files[i].path) << c.name << " file " << i;
      EXPECT_EQ(read->files[i].sha256, c.record.files[i].sha256) << c.name << " file " << i;
      EXPECT_EQ(read->files[i].identity, c.record.files[i].identity) << c.name << " file " << i;
    }
    EXPECT_EQ(read->leftovers, c.record.leftovers) << c.name;
    EXPECT_EQ(read->oldStaging, c.record.oldStaging) << c.name;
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
    ASSERT_TRUE(read) << c.name;
    EXPECT_EQ(read->renaming, c.journal.renaming) << c.name;
    EXPECT_EQ(read->madeDirs, c.journal.madeDirs) << c.name;
    ASSERT_EQ(read->steps.size(), c.journal.steps.size()) << c.name;
    for (std::size_t i = 0; i < read->steps.size(); ++i) {
      EXPECT_EQ(read->steps[i].kind, c.journal.steps[i].kind) << c.name << " step " << i;
      EXPECT_EQ(read->steps[i].path, c.journal.steps[i].path) << c.name << " step " << i;
      EXPECT_EQ(read->steps[i].replaces, c.journal.steps[i].replaces) << c.name << " step " << i;
    }
    EXPECT_EQ(install::FormatJournal(c.journal), c.text) << c.name;
  }
}

TEST(RecordTexts, Download) {
  struct Case {
    const char* name;
    std::string text;
    DownloadRecord record;
  };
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
    const std::optional<DownloadRecord> read = ParseRecord(c.text);
    ASSERT_TRUE(read) << c.name;
    EXPECT_EQ(read->url, c.record.url) << c.name;
    EXPECT_EQ(read->file, c.record.file) << c.name;
    EXPECT_EQ(read->whole, c.record.whole) << c.name;
    EXPECT_EQ(read->etag, c.record.etag) << c.name;
    EXPECT_EQ(read->lastModified, c.record.lastModified) << c.name;
    EXPECT_EQ(read->size, c.record.size) << c.name;
    EXPECT_EQ(read->sha256, c.record.sha256) << c.name;
    EXPECT_EQ(FormatRecord(c.record), c.text) << c.name;
  }
}

TEST(RecordTexts, FailedRelease) {
  struct Case {
    const char* name;
    std::string text;
    FailedRelease record;
  };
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
    EXPECT_EQ(read->tag, c.record.tag) << c.name;
    EXPECT_EQ(read->url, c.record.url) << c.name;
    EXPECT_EQ(read->sha256, c.record.sha256) << c.name;
    EXPECT_EQ(read->reason, c.record.reason) << c.name;
    EXPECT_EQ(FormatFailedRelease(c.record), c.text) << c.name;
  }
}

TEST(RecordTexts, HighestVersion) {
  struct Case {
    std::string text;
    std::string tag;
  };
  const Case cases[] = {
      {"quorvel highest version 1\nv2.0.0\n", "v2.0.0"},
      {"quorvel highest version 1\n1.0.0-rc.1+build.5\n", "1.0.0-rc.1+build.5"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseHighestVersion(c.text), c.tag) << c.tag;
    EXPECT_EQ(FormatHighestVersion(c.tag), c.text) << c.tag;
  }
}

}  // namespace
}  // namespace quorvel::update
