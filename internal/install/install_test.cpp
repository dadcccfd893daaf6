// The install room through its contract (install.h), without a release server: archives written
// into D\update\TAG of a fresh install directory as a verified download leaves them, then Unpack
// and Install, the kept previous release, and the repairs of every start. The same on the host
// and under Wine.
#include "internal/install/install.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/crypto/sha256.h"
#include "internal/fs/fs.h"
#include "internal/install/install_record.h"
#include "internal/install/install_transaction.h"
#include "internal/install/layout.h"
#include "internal/install/path_guard.h"
#include "testing/test_temp_dir.h"
#include "testing/zipwriter.h"

namespace quorvel::install {
namespace {

namespace stdfs = std::filesystem;
using Entries = std::vector<testing::ZipEntry>;
// Relative paths ("/"-separated) and what is there.
using Files = std::map<std::string, std::string>;

constexpr std::string_view kAsset = "quorvel-windows.zip";

const char* ScopeName(InstallScope scope) {
  return scope == InstallScope::Exe ? "exe scope" : "release scope";
}

crypto::Digest DigestOf(std::string_view bytes) {
  crypto::SHA256 hash = crypto::NewSHA256().value();
  EXPECT_TRUE(crypto::Update(hash, std::as_bytes(std::span(bytes.data(), bytes.size()))));
  return crypto::Finish(hash).value();
}

std::string Slashed(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

// Every file and folder below root: a file with its identity and bytes (a file written, replaced
// or copied over looks different, a renamed one does not), a folder by its name. skip: a
// relative path left out with everything below it.
Files TreeOf(const std::string& root, std::string_view skip = {}) {
  Files tree;
  const stdfs::path base = fs::PathFromUtf8(root);
  for (const auto& entry : stdfs::recursive_directory_iterator(base)) {
    const std::string name =
        fs::Utf8FromPath(entry.path().lexically_relative(base).generic_u8string());
    if (!skip.empty() && (name == skip || name.starts_with(std::string(skip) + "/"))) continue;
    if (entry.is_directory()) {
      tree[name] = "<folder>";
      continue;
    }
    const std::string path = fs::Utf8FromPath(entry.path());
    const Result<fs::FileIdentity> id = fs::IdentityOf(path);
    std::ostringstream text;
    if (id) text << id->volume << ":" << id->index << " " << id->size << " " << id->lastWrite;
    text << " " << fs::ReadTestFile(path).value_or("<unreadable>");
    tree[name] = text.str();
  }
  return tree;
}

// The regular files of D with their bytes, the launcher's update folder left out.
Files FilesOf(const std::string& root) {
  Files files;
  const stdfs::path base = fs::PathFromUtf8(root);
  for (const auto& entry : stdfs::recursive_directory_iterator(base)) {
    const std::string name =
        fs::Utf8FromPath(entry.path().lexically_relative(base).generic_u8string());
    if (name == kUpdateDirName || name.starts_with("update/") || entry.is_directory()) continue;
    files[name] = fs::ReadTestFile(fs::Utf8FromPath(entry.path())).value_or("<unreadable>");
  }
  return files;
}

bool There(const std::string& path) { return stdfs::exists(fs::PathFromUtf8(path)); }

// A fresh install directory D and the calls a start makes in it.
struct Room {
  fs::TestTempDir dir;
  InstallLayout layout = LayoutOf(dir.path);
  InstallSettings settings;

  // The archive of tag in D\update\TAG\quorvel-windows.zip, as a verified download leaves it.
  StagedRelease Stage(const std::string& tag, const Entries& entries) {
    const std::string zip = testing::WriteZip(entries);
    StagedRelease release{
        .tag = tag,
        .url = "https://releases.example/o/r/releases/download/" + tag + "/" +
               std::string(kAsset),
        .etag = "\"etag-" + tag + "\"",
        .lastModified = "Sun, 20 Dec 2026 14:15:03 GMT",
        .stagingDir = StagingDir(layout, tag),
        .archive = StagedArchive(layout, tag, kAsset),
        .digest = DigestOf(zip)};
    fs::WriteTestFile(release.archive, zip);
    return release;
  }

  // Unpack and Install, with the record of D as the caller proves it (an unproved one is none).
  Status Put(const StagedRelease& release) {
    std::optional<InstalledRelease> previous = ReadInstalled(layout);
    if (previous && !ProveRecord(layout.dir, *previous)) previous.reset();
    const std::optional<InstallJournal> plan = TRY(Unpack(layout, release, previous, settings));
    return Install(layout, release, plan, previous, settings);
  }
  Status Put(const std::string& tag, const Entries& entries) {
    return Put(Stage(tag, entries));
  }

  std::string RecordText() const {
    return fs::ReadTestFile(layout.installed).value_or("<no record>");
  }
  // The launcher's working files of an install that is under way or kept.
  std::vector<std::string> WorkingFiles() const {
    std::vector<std::string> names;
    for (const auto& [name, content] : TreeOf(dir.path)) {
      if (name.ends_with(".bak") || name.ends_with(".new") || name == "update/.journal" ||
          name == "update/.installed.prev" || name == "update/.installed.next") {
        names.push_back(name);
      }
    }
    return names;
  }
};

// The record of D says what was installed from which archive, and each file it lists is the file
// in D now (path, bytes, identity).
void ExpectRecord(const Room& room, const StagedRelease& release, InstallScope scope,
                  const Files& listed) {
  const std::optional<InstalledRelease> record = ReadInstalled(room.layout);
  ASSERT_TRUE(record) << room.RecordText();
  EXPECT_EQ(record->tag, release.tag);
  EXPECT_EQ(record->url, release.url);
  EXPECT_EQ(record->etag, release.etag);
  EXPECT_EQ(record->lastModified, release.lastModified);
  EXPECT_EQ(record->archiveSHA256, crypto::Hex(DigestOf(*fs::ReadTestFile(release.archive))));
  EXPECT_EQ(record->scope, scope);
  Files recorded;
  for (const InstalledFile& file : record->files) {
    recorded[Slashed(file.path)] = file.sha256;
    const Result<fs::FileIdentity> now = fs::IdentityOf(InD(room.layout, file.path));
    ASSERT_TRUE(now) << file.path;
    EXPECT_EQ(*now, file.identity) << file.path;
  }
  Files wanted;
  for (const auto& [path, content] : listed) wanted[path] = crypto::Hex(DigestOf(content));
  EXPECT_EQ(recorded, wanted);
  // The next install takes it for the launcher's own; the backups it may name are gone.
  const Status proved = ProveRecord(room.layout.dir, *record);
  EXPECT_TRUE(proved) << proved.error().message;
  for (const std::string& leftover : record->leftovers) {
    EXPECT_FALSE(There(InD(room.layout, leftover))) << leftover;
  }
  EXPECT_EQ(record->oldStaging, std::vector<std::string>{});
}

const Entries kFirst = {{.name = "quorvel.exe", .data = "app 1", .method = 8},
                        {.name = "lib/x.dll", .data = "x 1"},
                        {.name = "old.dat", .data = "only in 1"},
                        {.name = "edited.txt", .data = "as shipped"}};
const Entries kSecond = {{.name = "quorvel.exe", .data = "app 2", .method = 8},
                         {.name = "lib/x.dll", .data = "x 2", .method = 8},
                         {.name = "plugins/p/p.dll", .data = "p 2"}};
// What each install puts into D: only quorvel.exe in the exe scope.
Files InstalledBy(InstallScope scope, const Entries& entries) {
  Files files;
  for (const testing::ZipEntry& entry : entries) {
    if (scope == InstallScope::Release || entry.name == kAppExeName) {
      files[entry.name] = entry.data;
    }
  }
  return files;
}
Files With(Files files, const Files& more) {
  files.insert(more.begin(), more.end());
  return files;
}

constexpr InstallScope kScopes[] = {InstallScope::Exe, InstallScope::Release};

// The first install over the quorvel.exe that came with the installer: D holds the release
// (quorvel.exe only, or every file) byte for byte beside the user's files, and the record lists
// exactly what went in.
TEST(Install, FirstInstall) {
  for (const InstallScope scope : kScopes) {
    SCOPED_TRACE(ScopeName(scope));
    Room room;
    room.settings.scope = scope;
    fs::WriteTestFile(room.dir / "quorvel.exe", "from the installer");
    fs::WriteTestFile(room.dir / "user.ini", "mine");
    const StagedRelease release = room.Stage("v0.2.0", kFirst);
    const Status installed = room.Put(release);
    ASSERT_TRUE(installed) << installed.error().message;
    EXPECT_EQ(FilesOf(room.dir.path), With(InstalledBy(scope, kFirst), {{"user.ini", "mine"}}));
    ExpectRecord(room, release, scope, InstalledBy(scope, kFirst));
    EXPECT_EQ(room.WorkingFiles(), std::vector<std::string>{});
  }
}

// A D without quorvel.exe gets a release only when its record shows that it had one: the user
// deleted it, and the install puts it back. Otherwise nothing of D outside the staging directory
// changes.
TEST(Install, IntoADirectoryWithoutTheApp) {
  enum class Record { None, ListsTheApp, ListsOnlyAnother };
  struct Case {
    const char* name;
    Record record;
    bool installs;
  };
  const Case cases[] = {
      {"no record", Record::None, false},
      {"a record that lists quorvel.exe", Record::ListsTheApp, true},
      {"a record that lists another file only", Record::ListsOnlyAnother, false},
  };
  for (const InstallScope scope : kScopes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(ScopeName(scope)) + ", " + c.name);
      Room room;
      room.settings.scope = scope;
      fs::WriteTestFile(room.dir / "user.ini", "mine");
      if (c.record == Record::ListsTheApp) {
        fs::WriteTestFile(room.dir / "quorvel.exe", "from the installer");
        ASSERT_TRUE(room.Put("v0.1.0", kFirst));
        ASSERT_TRUE(fs::Remove(room.layout.appExe));
      } else if (c.record == Record::ListsOnlyAnother) {
        const InstalledRelease other{
            .tag = "v0.1.0", .url = "https://releases.example/a.zip",
            .archiveSHA256 = std::string(64, 'a'), .scope = scope,
            .files = {{.path = "user.ini", .sha256 = crypto::Hex(DigestOf("mine")),
                       .identity = fs::IdentityOf(room.dir / "user.ini").value()}}};
        ASSERT_TRUE(fs::MkdirAll(room.layout.updateDir));
        ASSERT_TRUE(WriteInstalled(room.layout, other));
      }
      const StagedRelease release = room.Stage("v0.2.0", kSecond);
      const Files before = TreeOf(room.dir.path, "update/v0.2.0");
      const Status installed = room.Put(release);
      if (c.installs) {
        ASSERT_TRUE(installed) << installed.error().message;
        const Files files = InstalledBy(scope, kSecond);
        EXPECT_EQ(FilesOf(room.dir.path), With(files, {{"user.ini", "mine"}}));
        ExpectRecord(room, release, scope, files);
      } else {
        ASSERT_FALSE(installed);
        EXPECT_EQ(TreeOf(room.dir.path, "update/v0.2.0"), before);
      }
      EXPECT_EQ(room.WorkingFiles(), std::vector<std::string>{});
    }
  }
}

// An install that fails (here its staged copy of quorvel.exe cannot be written: a folder holds
// the name) leaves the installed release as it was, its record included: the record is what
// lets the next attempt put back a quorvel.exe the user deleted, and what the version order
// compares the next tag with.
TEST(Install, FailedInstallKeepsTheRecord) {
  for (const InstallScope scope : kScopes) {
    SCOPED_TRACE(ScopeName(scope));
    Room room;
    room.settings.scope = scope;
    fs::WriteTestFile(room.dir / "quorvel.exe", "from the installer");
    ASSERT_TRUE(room.Put("v0.2.0", kFirst));
    ASSERT_TRUE(fs::Remove(room.layout.appExe));
    const std::string record = room.RecordText();
    fs::WriteTestFile(room.dir / "quorvel.exe.new\\held.txt", "in the way");
    const StagedRelease release = room.Stage("v0.3.0", kSecond);
    ASSERT_FALSE(room.Put(release));
    EXPECT_EQ(room.RecordText(), record);

    // The next start: its repair first (a transaction left open by the failure is undone), then
    // the install.
    ASSERT_TRUE(fs::RemoveTree(room.dir / "quorvel.exe.new"));
    std::optional<fs::FileLock> lock;
    const Repairs repairs = RepairInterrupted(room.layout, lock);
    ASSERT_TRUE(repairs.transaction) << repairs.transaction.error().message;
    lock.reset();
    const Status again = room.Put(release);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(FilesOf(room.dir.path), InstalledBy(scope, kSecond));
  }
}

// The next release replaces the installed one: in the release scope the files it lacks go, but
// not a file the user changed since nor one the launcher never installed; the staging directory
// of the release before goes too.
TEST(Install, NextReleaseReplacesTheInstalledOne) {
  for (const InstallScope scope : kScopes) {
    SCOPED_TRACE(ScopeName(scope));
    Room room;
    room.settings.scope = scope;
    fs::WriteTestFile(room.dir / "quorvel.exe", "from the installer");
    fs::WriteTestFile(room.dir / "user.ini", "mine");
    ASSERT_TRUE(room.Put("v0.2.0", kFirst));
    fs::WriteTestFile(room.dir / "edited.txt", "edited by the user");
    const StagedRelease release = room.Stage("v0.3.0", kSecond);
    const Status installed = room.Put(release);
    ASSERT_TRUE(installed) << installed.error().message;
    const Files user = {{"user.ini", "mine"}, {"edited.txt", "edited by the user"}};
    EXPECT_EQ(FilesOf(room.dir.path), With(InstalledBy(scope, kSecond), user));
    ExpectRecord(room, release, scope, InstalledBy(scope, kSecond));
    EXPECT_EQ(room.WorkingFiles(), std::vector<std::string>{});
    EXPECT_FALSE(There(StagingDir(room.layout, "v0.2.0"))) << "the older staging directory stayed";
    EXPECT_TRUE(There(release.archive));
  }
}

// Kept for a rollback, the previous release comes back as it was: the same files (renamed back,
// so with their identities), in the release scope its record too, byte for byte, and nothing of
// the new release or of the transaction left. In the exe scope the record goes: it named the
// release that is no longer installed.
TEST(KeptPrevious, RestoreBringsThePreviousReleaseBack) {
  for (const InstallScope scope : kScopes) {
    SCOPED_TRACE(ScopeName(scope));
    Room room;
    room.settings.scope = scope;
    fs::WriteTestFile(room.dir / "quorvel.exe", "from the installer");
    fs::WriteTestFile(room.dir / "user.ini", "mine");
    ASSERT_TRUE(room.Put("v0.2.0", kFirst));
    const Files previous = TreeOf(room.dir.path, "update");
    const std::string previousRecord = room.RecordText();

    room.settings.keepPrevious = true;
    const Status installed = room.Put("v0.3.0", kSecond);
    ASSERT_TRUE(installed) << installed.error().message;
    ASSERT_NE(room.WorkingFiles(), std::vector<std::string>{}) << "nothing kept";
    const Status restored = RestorePrevious(room.layout, scope);
    ASSERT_TRUE(restored) << restored.error().message;
    EXPECT_EQ(TreeOf(room.dir.path, "update"), previous);
    EXPECT_EQ(room.RecordText(), scope == InstallScope::Release ? previousRecord : "<no record>");
    EXPECT_EQ(room.WorkingFiles(), std::vector<std::string>{});
  }
}

// Nothing kept, nothing restored: RestorePrevious fails and D (update folder included) is as it
// was, also when the kept set lost one of its backups (it would come back mixed).
TEST(KeptPrevious, RestoreWithNothingKeptChangesNothing) {
  enum class Left { NeverKept, Dropped, BackupGone };
  struct Case {
    const char* name;
    Left left;
    InstallScope scope;
  };
  const Case cases[] = {
      {"exe scope, not kept", Left::NeverKept, InstallScope::Exe},
      {"exe scope, dropped", Left::Dropped, InstallScope::Exe},
      {"release scope, not kept", Left::NeverKept, InstallScope::Release},
      {"release scope, dropped", Left::Dropped, InstallScope::Release},
      {"release scope, a backup gone", Left::BackupGone, InstallScope::Release},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Room room;
    room.settings.scope = c.scope;
    fs::WriteTestFile(room.dir / "quorvel.exe", "from the installer");
    ASSERT_TRUE(room.Put("v0.2.0", kFirst));
    room.settings.keepPrevious = c.left != Left::NeverKept;
    ASSERT_TRUE(room.Put("v0.3.0", kSecond));
    if (c.left == Left::Dropped) DropPrevious(room.layout, c.scope);
    if (c.left == Left::BackupGone) {
      ASSERT_TRUE(fs::Remove(room.dir / "lib\\x.dll.bak"));
    }
    const Files before = TreeOf(room.dir.path);
    const Status restored = RestorePrevious(room.layout, c.scope);
    ASSERT_FALSE(restored);
    EXPECT_EQ(TreeOf(room.dir.path), before) << restored.error().message;
  }
}

// Once the new application has started, what was kept goes and the new release stays as it was
// installed, record and all. A start that finds the release-scope transaction still open (the
// launcher ended before it could drop it) completes it the same way.
TEST(KeptPrevious, DropLeavesTheNewRelease) {
  struct Case {
    const char* name;
    InstallScope scope;
    bool byRepair;
  };
  const Case cases[] = {
      {"exe scope", InstallScope::Exe, false},
      {"release scope", InstallScope::Release, false},
      {"release scope, at the next start", InstallScope::Release, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Room room;
    room.settings.scope = c.scope;
    fs::WriteTestFile(room.dir / "quorvel.exe", "from the installer");
    fs::WriteTestFile(room.dir / "user.ini", "mine");
    ASSERT_TRUE(room.Put("v0.2.0", kFirst));
    room.settings.keepPrevious = true;
    ASSERT_TRUE(room.Put("v0.3.0", kSecond));
    const std::string record = room.RecordText();
    if (c.byRepair) {
      std::optional<fs::FileLock> held;
      const Repairs repairs = RepairInterrupted(room.layout, held);
      EXPECT_TRUE(repairs.transaction) << repairs.transaction.error().message;
    } else {
      DropPrevious(room.layout, c.scope);
    }
    EXPECT_EQ(FilesOf(room.dir.path), With(InstalledBy(c.scope, kSecond), {{"user.ini", "mine"}}));
    EXPECT_EQ(room.WorkingFiles(), std::vector<std::string>{});
    EXPECT_FALSE(HasJournal(room.layout));
    EXPECT_EQ(room.RecordText(), record);
    const std::optional<InstalledRelease> parsed = ReadInstalled(room.layout);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(FilesIntact(*parsed, room.layout));
  }
}

// A swap of quorvel.exe cut short between or before its renames: the previous executable is put
// back when quorvel.exe is missing, a staged copy (perhaps torn) goes, and so does a copy moved
// aside earlier. With nothing to repair the start writes nothing, not even the lock.
TEST(RepairInterrupted, InterruptedSwap) {
  struct Case {
    const char* name;
    Files before;
    Files after;
    bool locks;
  };
  const Case cases[] = {
      {"between the renames", {{"quorvel.exe.bak", "app 1"}}, {{"quorvel.exe", "app 1"}}, true},
      {"between the renames, staged copy left",
       {{"quorvel.exe.bak", "app 1"}, {"quorvel.exe.new", "app 2, torn"}},
       {{"quorvel.exe", "app 1"}}, true},
      {"staged copy left", {{"quorvel.exe", "app 1"}, {"quorvel.exe.new", "app 2, torn"}},
       {{"quorvel.exe", "app 1"}}, true},
      {"moved aside earlier",
       {{"quorvel.exe", "app 2"}, {"quorvel.exe.bak.leftover-0123456789abcdef", "app 1"}},
       {{"quorvel.exe", "app 2"}}, false},
      {"nothing to repair", {{"quorvel.exe", "app 2"}, {"quorvel.exe.bak", "app 1"}},
       {{"quorvel.exe", "app 2"}, {"quorvel.exe.bak", "app 1"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Room room;
    for (const auto& [name, content] : c.before) fs::WriteTestFile(room.dir / name, content);
    std::optional<fs::FileLock> held;
    const Repairs repairs = RepairInterrupted(room.layout, held);
    EXPECT_TRUE(repairs.transaction) << repairs.transaction.error().message;
    EXPECT_TRUE(repairs.swap) << repairs.swap.error().message;
    EXPECT_FALSE(repairs.foreignRecord) << repairs.foreignRecord->message;
    EXPECT_EQ(FilesOf(room.dir.path), c.after);
    EXPECT_EQ(held.has_value(), c.locks);
    EXPECT_EQ(There(room.layout.updateDir), c.locks);
  }
}

// Backups the record lists as leftovers go at the next start, once they can; one whose file is
// missing is no leftover. A leftover the record cannot prove its own (no backup of a file it
// lists, or reached through a link) is reported and stays, as does what it points at.
TEST(RepairInterrupted, LeftoversOfTheRecord) {
  struct Case {
    const char* name;
    std::vector<std::string> leftovers;  // as the record lists them
    Files made;                          // made in D before the start
    std::vector<std::string> removed;    // files of D taken away before the start
    Files after;                         // of the names in made, what is left
    const char* report;                  // a part of the reported reason, or none
  };
  const Case cases[] = {
      {"backup of quorvel.exe", {"quorvel.exe.bak"}, {{"quorvel.exe.bak", "app 0"}}, {}, {},
       nullptr},
      {"backup in a folder", {"lib\\x.dll.bak"}, {{"lib/x.dll.bak", "x 0"}}, {}, {}, nullptr},
      {"backup whose file is missing", {"lib\\x.dll.bak"}, {{"lib/x.dll.bak", "x 0"}},
       {"lib\\x.dll"}, {{"lib/x.dll.bak", "x 0"}}, nullptr},
      {"backup of a file it does not list", {"user.ini.bak"}, {{"user.ini.bak", "mine, kept"}},
       {}, {{"user.ini.bak", "mine, kept"}}, "leftover \"user.ini.bak\" is no backup of a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Room room;
    room.settings.scope = InstallScope::Release;
    fs::WriteTestFile(room.dir / "quorvel.exe", "from the installer");
    ASSERT_TRUE(room.Put("v0.2.0", kFirst));
    InstalledRelease record = ReadInstalled(room.layout).value();
    record.leftovers = c.leftovers;
    ASSERT_TRUE(WriteInstalled(room.layout, record));
    for (const auto& [name, content] : c.made) fs::WriteTestFile(room.dir / name, content);
    for (const std::string& name : c.removed) ASSERT_TRUE(fs::Remove(room.dir / name));
    const std::string recordText = room.RecordText();

    std::optional<fs::FileLock> held;
    const Repairs repairs = RepairInterrupted(room.layout, held);
    EXPECT_TRUE(repairs.swap) << repairs.swap.error().message;
    if (c.report) {
      ASSERT_TRUE(repairs.foreignRecord);
      EXPECT_NE(repairs.foreignRecord->message.find(c.report), std::string::npos)
          << repairs.foreignRecord->message;
    } else {
      EXPECT_FALSE(repairs.foreignRecord) << repairs.foreignRecord->message;
    }
    Files left;
    for (const auto& [name, content] : c.made) {
      if (const std::optional<std::string> now = fs::ReadTestFile(room.dir / name)) {
        left[name] = *now;
      }
    }
    EXPECT_EQ(left, c.after);
    EXPECT_EQ(room.RecordText(), recordText);
  }
}

#ifndef _WIN32
// A record that lists a file and its backup below a link (the record copied from another install,
// or a folder replaced by a link since): the backup is reached through the link, so it is
// reported and the file outside D stays.
TEST(RepairInterrupted, LeftoverThroughALinkStays) {
  fs::TestTempDir outside;
  fs::WriteTestFile(outside / "x.dll", "outside");
  fs::WriteTestFile(outside / "x.dll.bak", "outside's backup");
  Room room;
  room.settings.scope = InstallScope::Release;
  fs::WriteTestFile(room.dir / "quorvel.exe", "from the installer");
  ASSERT_TRUE(room.Put("v0.2.0", kFirst));
  stdfs::create_directory_symlink(fs::PathFromUtf8(outside.path),
                                  fs::PathFromUtf8(room.dir / "link"));
  InstalledRelease record = ReadInstalled(room.layout).value();
  record.files.push_back({.path = "link\\x.dll", .sha256 = crypto::Hex(DigestOf("outside")),
                          .identity = fs::IdentityOf(outside / "x.dll").value()});
  record.leftovers = {"link\\x.dll.bak"};
  ASSERT_TRUE(WriteInstalled(room.layout, record));

  std::optional<fs::FileLock> held;
  const Repairs repairs = RepairInterrupted(room.layout, held);
  ASSERT_TRUE(repairs.foreignRecord);
  EXPECT_NE(repairs.foreignRecord->message.find("passes a link"), std::string::npos)
      << repairs.foreignRecord->message;
  EXPECT_EQ(fs::ReadTestFile(outside / "x.dll.bak"), "outside's backup");
}
#endif

// What is refused before the install starts leaves D as it was: a refusal of the plan (the
// release scope's) before anything is unpacked, the staging directory holding the archive only;
// one of the unpacked release after the unpacking, with nothing outside the staging directory
// written. The installed release, its record included, stays.
TEST(Install, RefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    InstallScope scope;
    Entries entries;
    const char* refusal;  // how the error begins
    bool unpacks;         // refused after the unpacking
    bool journal = false;  // an unrepaired journal in D
  };
  const testing::ZipEntry app = {.name = "quorvel.exe", .data = "app 2"};
  const Case cases[] = {
      {"entry in update", InstallScope::Release, {app, {.name = "update/.installed", .data = "x"}},
       "zip entry \"update/.installed\" cannot be installed", false},
      {"entry in update, other case", InstallScope::Release,
       {app, {.name = "Update/v9/x.dll", .data = "x"}},
       "zip entry \"Update/v9/x.dll\" cannot be installed", false},
      {"entry that climbs out", InstallScope::Release, {app, {.name = "../up.txt", .data = "x"}},
       "zip path escapes destination: ../up.txt", false},
      {"entry on a working name", InstallScope::Release,
       {app, {.name = "old.dat.bak", .data = "x"}},
       "zip entry \"old.dat.bak\" takes the launcher's working name for \"old.dat\"", false},
      {"entry where the user's folder is", InstallScope::Release,
       {app, {.name = "data", .data = "x"}}, "zip entry \"data\" cannot be installed", false},
      {"no quorvel.exe", InstallScope::Release, {{.name = "lib/x.dll", .data = "x"}},
       "zip has no quorvel.exe at its top level", false},
      {"no quorvel.exe, exe scope", InstallScope::Exe, {{.name = "lib/x.dll", .data = "x"}}, "",
       true},
      {"unrepaired journal", InstallScope::Release, {app}, "install journal ", true, true},
      {"unrepaired journal, exe scope", InstallScope::Exe, {app}, "install journal ", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Room room;
    room.settings.scope = c.scope;
    fs::WriteTestFile(room.dir / "quorvel.exe", "from the installer");
    fs::WriteTestFile(room.dir / "data\\mine.txt", "mine");
    ASSERT_TRUE(room.Put("v0.2.0", kFirst));
    if (c.journal) fs::WriteTestFile(room.layout.journal, "not repaired");
    const StagedRelease release = room.Stage("v0.3.0", c.entries);
    const Files before = TreeOf(room.dir.path, c.unpacks ? "update/v0.3.0" : "");
    const Status installed = room.Put(release);
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().message.starts_with(c.refusal)) << installed.error().message;
    EXPECT_EQ(TreeOf(room.dir.path, c.unpacks ? "update/v0.3.0" : ""), before)
        << installed.error().message;
  }
}


// Where a cut can leave a release-scope transaction between its last steps, laid out by hand from
// a real install kept for its rollback: each is the launcher's own and is repaired, to exactly the
// new release (committed) or exactly the previous one.
TEST(RepairInterrupted, TransactionCutBetweenItsLastSteps) {
  enum class Cut {
    CompleteBeforeTheJournal,  // backups and the previous record gone, the journal left
    UndoBeforeTheJournal,      // the previous set and record back, journal and staged record left
    RollbackAfterTheAppWrote,  // the new application changed one of its files, then a rollback
                               // was cut right after it uncommitted the record
  };
  struct Case {
    const char* name;
    Cut cut;
    bool previousComesBack;
  };
  const Case cases[] = {
      {"Complete cut before the journal went", Cut::CompleteBeforeTheJournal, false},
      {"Undo cut before the journal went", Cut::UndoBeforeTheJournal, true},
      {"a rollback cut after the new app wrote a file", Cut::RollbackAfterTheAppWrote, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Room room;
    room.settings.scope = InstallScope::Release;
    fs::WriteTestFile(room.dir / "quorvel.exe", "from the installer");
    ASSERT_TRUE(room.Put("v0.2.0", kFirst));
    const Files previous = FilesOf(room.dir.path);
    const std::string previousRecord = room.RecordText();
    room.settings.keepPrevious = true;
    ASSERT_TRUE(room.Put("v0.3.0", kSecond));
    const std::string journal = *fs::ReadTestFile(room.layout.journal);
    switch (c.cut) {
      case Cut::CompleteBeforeTheJournal:
        for (const char* backup : {"quorvel.exe.bak", "lib\\x.dll.bak", "old.dat.bak",
                                   "edited.txt.bak"}) {
          ASSERT_TRUE(fs::Remove(room.dir / backup)) << backup;
        }
        ASSERT_TRUE(fs::Remove(room.layout.installedPrev));
        break;
      case Cut::UndoBeforeTheJournal: {
        const std::string newRecord = room.RecordText();
        ASSERT_TRUE(RestorePreviousSet(room.layout));
        fs::WriteTestFile(room.layout.journal, journal);
        fs::WriteTestFile(room.layout.installedNext, newRecord);
        break;
      }
      case Cut::RollbackAfterTheAppWrote: {
        fs::WriteTestFile(room.dir / "plugins\\p\\p.dll", "p 2, changed by the app");
        std::optional<InstallJournal> restoring = ParseJournal(journal);
        ASSERT_TRUE(restoring);
        restoring->restoring = true;
        ASSERT_TRUE(fs::WriteFileDurably(room.layout.journal, FormatJournal(*restoring)));
        ASSERT_TRUE(fs::Rename(room.layout.installed, room.layout.installedNext));
        break;
      }
    }
    const Status repaired = RepairTransaction(room.layout);
    ASSERT_TRUE(repaired) << repaired.error().message;
    if (c.previousComesBack) {
      EXPECT_EQ(FilesOf(room.dir.path), previous);
      EXPECT_EQ(room.RecordText(), previousRecord);
    } else {
      EXPECT_EQ(FilesOf(room.dir.path), InstalledBy(InstallScope::Release, kSecond));
      EXPECT_NE(room.RecordText(), previousRecord);
    }
    EXPECT_EQ(room.WorkingFiles(), std::vector<std::string>{});
  }
}

// A file to drop that is written after the plan (unpacking a large release takes a while, and the
// previous application may still run) is no longer the launcher's: the install is refused before
// its journal, and D stays as it is.
TEST(Install, DroppedFileWrittenSincePlanIsKept) {
  Room room;
  room.settings.scope = InstallScope::Release;
  fs::WriteTestFile(room.dir / "quorvel.exe", "from the installer");
  ASSERT_TRUE(room.Put("v0.2.0", kFirst));
  const StagedRelease release = room.Stage("v0.3.0", kSecond);
  std::optional<InstalledRelease> previous = ReadInstalled(room.layout);
  ASSERT_TRUE(previous);
  const Result<std::optional<InstallJournal>> plan =
      Unpack(room.layout, release, previous, room.settings);
  ASSERT_TRUE(plan) << plan.error().message;
  fs::WriteTestFile(room.dir / "old.dat", "only in 1, and the user's own words");
  const Files edited = FilesOf(room.dir.path);
  const std::string record = room.RecordText();
  const Status installed = Install(room.layout, release, *plan, previous, room.settings);
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().message.find("changed since the install was planned"),
            std::string::npos)
      << installed.error().message;
  EXPECT_EQ(FilesOf(room.dir.path), edited);
  EXPECT_EQ(room.RecordText(), record);
  EXPECT_EQ(room.WorkingFiles(), std::vector<std::string>{});
}

}  // namespace
}  // namespace quorvel::install
