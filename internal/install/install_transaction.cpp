// The release-scope install as a journaled set of renames, and its repair.
#include "internal/install/install_transaction.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/common/ascii.h"
#include "internal/common/record_frame.h"
#include "internal/common/system_error.h"
#include "internal/common/text.h"
#include "internal/common/winpath.h"
#include "internal/crypto/sha256.h"
#include "internal/fs/fs.h"
#include "internal/install/copy_file.h"
#include "internal/install/extract_zip.h"
#include "internal/install/fault_points.h"
#include "internal/install/layout.h"
#include "internal/install/path_guard.h"
#include "internal/zip/zip.h"

namespace quorvel::install {
namespace {

constexpr std::string_view kFirstLine = "quorvel install journal 1";
constexpr std::size_t kMaxJournal = 16u << 20;
constexpr std::size_t kMaxRecord = 16u << 20;  // as the record's own reader allows


// Whether rel lies below the folder dir (letters compared as Windows compares names).
bool IsBelow(std::string_view rel, std::string_view dir) {
  return rel.size() > dir.size() && rel[dir.size()] == '\\' &&
         ascii::EqualFold(rel.substr(0, dir.size()), dir);
}

// The paths of a journal's Folder steps, looked up for every file of a transaction: gathered
// once, since a release may hold tens of thousands of files and only a few (if any) folders that
// replace files.
using Folders = std::vector<std::string_view>;
Folders FoldersOf(const InstallJournal& journal) {
  Folders folders;
  for (const JournalStep& step : journal.steps) {
    if (step.kind == JournalStep::Kind::Folder) folders.push_back(step.path);
  }
  return folders;
}

// The folder that replaces a file and holds rel (or is rel), or nullptr.
const std::string_view* FolderOf(const Folders& folders, std::string_view rel) {
  for (const std::string_view& folder : folders) {
    if (IsBelow(rel, folder) || ascii::EqualFold(rel, folder)) return &folder;
  }
  return nullptr;
}

// Where rel is while the transaction stages it, relative to D: below a folder that replaces a
// file, in that folder's staged copy under its own name; anywhere else beside its target as
// REL.new.
std::string StagedRel(const Folders& folders, std::string_view rel) {
  if (const std::string_view* folder = FolderOf(folders, rel)) {
    return StagedName(*folder) + std::string(rel.substr(folder->size()));
  }
  return StagedName(rel);
}
std::string StagedOf(const InstallLayout& layout, const Folders& folders, std::string_view rel) {
  return InD(layout, StagedRel(folders, rel));
}
// A folder the transaction makes, where it is made: inside a staged folder copy or in place.
std::string MadeDirOf(const InstallLayout& layout, const Folders& folders, std::string_view dir) {
  if (const std::string_view* folder = FolderOf(folders, dir)) {
    return InD(layout, StagedName(*folder) + std::string(dir.substr(folder->size())));
  }
  return InD(layout, dir);
}
// A put below a folder that replaces a file moves in with that folder: no rename of its own.
bool MovesWithFolder(const Folders& folders, const JournalStep& step) {
  return step.kind == JournalStep::Kind::Put && FolderOf(folders, step.path) != nullptr;
}
std::string BackupOf(const InstallLayout& layout, std::string_view rel) {
  return BackupName(InD(layout, rel));
}

using fs::Exists;
using fs::IsMissing;

// Removes path; one that is not there is success.
Status RemoveIfThere(const std::string& path) {
  Status removed = fs::Remove(path);
  if (!removed && IsNotFound(removed.error())) {
    return {};
  }
  return removed;
}

// Keeps the first failure of a run of steps that all go ahead.
void Keep(Status& first, Status step) {
  if (!step && first) {
    first = std::move(step);
  }
}

// The numbered rename of the transaction: the crash tests' build can stop after it or refuse it.
Status RenameStep(int& number, const std::string& from, const std::string& to) {
  const std::string point = "set-rename-" + std::to_string(++number);
  TRY(FaultRefusal(point.c_str()));
  TRY(fs::Rename(from, to));
  FaultPoint(point.c_str());
  return {};
}

bool Replaces(const JournalStep& step) {
  return step.kind == JournalStep::Kind::Drop ||
         (step.kind == JournalStep::Kind::Put && step.replaces);
}

// Removes what is left of a folder's backup once the backups of its dropped files in it are
// gone: the empty folders, deepest first. Anything else in it stays, and so does the backup.
void RemoveEmptyFolders(const std::string& top) {
  std::vector<std::pair<std::string, bool>> pending = {{top, false}};
  while (!pending.empty()) {
    auto& [dir, listed] = pending.back();
    if (listed) {
      (void)fs::Remove(dir);  // refused for a folder that still holds something
      pending.pop_back();
      continue;
    }
    listed = true;
    const std::string here = dir;
    const Result<std::vector<fs::DirEntry>> entries = fs::ReadDir(here);
    if (!entries) continue;
    for (const fs::DirEntry& entry : *entries) {
      if (entry.isDirectory) pending.push_back({winpath::Join({here, entry.name}), false});
    }
  }
}

// The backup of a replaced folder: it holds the backups of the folder's dropped files, which go
// one by one, then the folders left empty.
void RemoveFolderBackup(const InstallLayout& layout, const InstallJournal& journal,
                        const JournalStep& folderPut) {
  const std::string backup = BackupOf(layout, folderPut.path);
  for (const JournalStep& step : journal.steps) {
    if (step.kind == JournalStep::Kind::Drop && IsBelow(step.path, folderPut.path)) {
      (void)RemoveIfThere(BackupName(backup + step.path.substr(folderPut.path.size())));
    }
  }
  RemoveEmptyFolders(backup);
}

// Puts the previous set back: what the renames did is undone by what is on disk (for a step that
// replaces, a backup exists only once its rename has run, since the staging phase cleared the
// name), the staged files go, and so do the directories the transaction made, if empty. The
// journal goes last, once everything else went, and the staged record after it: while the
// journal is there, the staged record tells that the transaction never committed.
Status Undo(const InstallLayout& layout, const InstallJournal& journal) {
  const Folders folders = FoldersOf(journal);
  Status first;
  if (journal.renaming) {
    for (auto step = journal.steps.rbegin(); step != journal.steps.rend(); ++step) {
      const std::string target = InD(layout, step->path);
      const std::string staged = StagedOf(layout, folders, step->path);
      const std::string backup = BackupOf(layout, step->path);
      if (step->kind == JournalStep::Kind::Folder) {
        // The new folder goes back to its staged name; its files go with it, below.
        if (fs::Stat(target).value_or(fs::FileStatus{}).isDirectory && IsMissing(staged)) {
          Keep(first, fs::Rename(target, staged));
        }
        continue;
      }
      if (MovesWithFolder(folders, *step)) {
        (void)RemoveIfThere(staged);
        continue;
      }
      if (Replaces(*step)) {
        if (Exists(backup)) {
          // The new file goes aside by a rename first: it may be running (the launcher itself),
          // and a running program can be renamed but not replaced.
          if (Exists(target)) {
            Keep(first, fs::Rename(target, staged));
          }
          Keep(first, fs::Rename(backup, target));
        }
      } else {
        Keep(first, RemoveIfThere(target));  // proved to be the file the transaction put there
      }
      if (step->kind == JournalStep::Kind::Put) {
        (void)RemoveIfThere(staged);  // the new launcher may still run from it: it goes later
      }
    }
  } else {
    for (const JournalStep& step : journal.steps) {
      if (step.kind == JournalStep::Kind::Put) {
        Keep(first, RemoveIfThere(StagedOf(layout, folders, step.path)));
      }
    }
  }
  for (auto dir = journal.madeDirs.rbegin(); dir != journal.madeDirs.rend(); ++dir) {
    (void)fs::Remove(MadeDirOf(layout, folders, *dir));  // not empty: something not ours
  }
  if (!first) {
    return first;
  }
  // Before the commit the record is the previous one already and this is a copy of it; after a
  // rollback of a committed transaction (RollBackInstall) it is the only one left.
  if (Exists(layout.installedPrev)) {
    TRY(fs::Rename(layout.installedPrev, layout.installed));
  }
  TRY(RemoveIfThere(layout.journal));
  (void)RemoveIfThere(layout.installedNext);  // a leftover is never read
  (void)RemoveIfThere(fs::DurablyWrittenStage(layout.installedNext));
  return {};
}

// Completes a committed transaction: the backups go (one of a program still running stays; the
// record lists it as a leftover), and the previous record, then the journal.
Status Complete(const InstallLayout& layout, const InstallJournal& journal) {
  for (const JournalStep& step : journal.steps) {
    if (!Replaces(step)) continue;
    const std::string backup = BackupOf(layout, step.path);
    if (step.kind == JournalStep::Kind::Put &&
        fs::Stat(backup).value_or(fs::FileStatus{}).isDirectory) {
      RemoveFolderBackup(layout, journal, step);
    } else {
      (void)RemoveIfThere(backup);
    }
  }
  FaultPoint("set-cleaned");
  TRY(RemoveIfThere(layout.installedPrev));  // a stale one would be restored later
  return RemoveIfThere(layout.journal);
}

// Whether the journal says the transaction committed: with the journal there and the staged
// record gone (it is renamed over the record at the commit, and removed only after the journal on
// a rollback).
bool Committed(const InstallLayout& layout, const InstallJournal& journal) {
  return journal.renaming && !journal.restoring && IsMissing(layout.installedNext);
}

std::optional<InstalledRelease> ReadRecordAt(const std::string& path) {
  const Result<std::string> text = fs::ReadSmallFile(path, kMaxRecord);
  return text ? ParseInstalled(*text) : std::nullopt;
}

const InstalledFile* Listed(const std::optional<InstalledRelease>& record, std::string_view rel) {
  if (!record) return nullptr;
  for (const InstalledFile& file : record->files) {
    if (ascii::EqualFold(winpath::Clean(file.path), winpath::Clean(rel))) return &file;
  }
  return nullptr;
}

// Where the backup of a dropped file is now: inside the backup of a folder that became a file
// once that folder has gone to it, beside its own name otherwise.
std::string DropBackupOf(const InstallLayout& layout, const InstallJournal& journal,
                         const JournalStep& drop) {
  for (const JournalStep& step : journal.steps) {
    if (step.kind == JournalStep::Kind::Put && step.replaces && IsBelow(drop.path, step.path)) {
      const std::string folderBackup = BackupOf(layout, step.path);
      if (fs::Stat(folderBackup).value_or(fs::FileStatus{}).isDirectory) {
        return BackupName(folderBackup + drop.path.substr(step.path.size()));
      }
    }
  }
  return BackupOf(layout, drop.path);
}

// Whether the file at path, when there is one, has the identity wanted.
bool HasIdentityIfThere(const std::string& path, const fs::FileIdentity& wanted) {
  const Result<fs::FileIdentity> now = fs::IdentityOf(path);
  return now ? *now == wanted : IsNotFound(now.error());
}

// Why the journal is not the launcher's own, or nothing when every line of it is proved: the
// rules RepairTransaction states. Reads only.
std::optional<std::string> Unproved(const InstallLayout& layout, const InstallJournal& journal) {
  const Folders folders = FoldersOf(journal);
  std::optional<std::string> why;
  auto prove = [&](std::string_view rel) {
    if (why) return;
    if (const Status proved = ProveInD(layout.dir, rel); !proved) why = proved.error().message;
  };
  for (const std::string& dir : journal.madeDirs) {
    const std::string onDisk = MadeDirOf(layout, folders, dir);
    prove(onDisk.substr(std::min(onDisk.size(), winpath::Clean(layout.dir).size() + 1)));
  }
  for (const JournalStep& step : journal.steps) {
    const std::string_view* folder = FolderOf(folders, step.path);
    // Below a folder that still is the previous install's file, the target is not there yet.
    if (folder == nullptr || step.kind == JournalStep::Kind::Folder ||
        fs::Stat(InD(layout, *folder)).value_or(fs::FileStatus{}).isDirectory) {
      prove(step.path);
    }
    if (step.kind != JournalStep::Kind::Drop) prove(StagedRel(folders, step.path));
    if (Replaces(step)) prove(BackupName(step.path));
  }
  if (why) return why;

  if (!journal.renaming) {
    // Nothing is renamed yet: the staged files are all there is, and each one of the launcher's
    // was written after its journal.
    const Result<fs::FileIdentity> written = fs::IdentityOf(layout.journal);
    if (!written) return written.error().message;
    for (const JournalStep& step : journal.steps) {
      if (step.kind != JournalStep::Kind::Put) continue;
      const Result<fs::FileIdentity> staged =
          fs::IdentityOf(StagedOf(layout, folders, step.path));
      if (staged && staged->lastWrite < written->lastWrite) {
        return "the staged file of " + GoQuote(step.path) + " is older than the journal";
      }
    }
    return std::nullopt;
  }

  const bool committed = Committed(layout, journal);
  // While a rollback runs, the new release's record is the staged one again once it has been
  // renamed back, and its files may have changed since (the new application ran): they are
  // proved by the record alone, as after the commit.
  const bool listedOnly = committed || journal.restoring;
  const std::string newRecordPath =
      committed || (journal.restoring && IsMissing(layout.installedNext)) ? layout.installed
                                                                           : layout.installedNext;
  const std::optional<InstalledRelease> newRecord = ReadRecordAt(newRecordPath);
  const std::optional<InstalledRelease> previous = ReadRecordAt(layout.installedPrev);
  std::vector<std::string_view> dropped;
  for (const JournalStep& step : journal.steps) {
    const std::string target = InD(layout, step.path);
    if (step.kind == JournalStep::Kind::Folder) {
      if (std::ranges::none_of(dropped, [&](std::string_view d) {
            return ascii::EqualFold(d, step.path);
          })) {
        return "the folder " + GoQuote(step.path) + " replaces no file the journal drops";
      }
      continue;
    }
    if (step.kind == JournalStep::Kind::Drop) {
      dropped.push_back(step.path);
      // Only the backup of a drop is acted on (renamed back, or removed once committed): without
      // one there is nothing to prove. The previous record goes only after every backup did.
      const std::string backup = DropBackupOf(layout, journal, step);
      if (!Exists(backup)) continue;
      const InstalledFile* file = Listed(previous, step.path);
      if (file == nullptr) {
        return GoQuote(step.path) + " is not listed by " + layout.installedPrev;
      }
      if (!HasIdentityIfThere(backup, file->identity)) {
        return GoQuote(step.path) + " is no longer the file " + layout.installedPrev +
               " lists";
      }
      continue;
    }
    const InstalledFile* file = Listed(newRecord, step.path);
    if (file == nullptr) {
      return GoQuote(step.path) + " is not listed by " + newRecordPath;
    }
    if (listedOnly) continue;  // the backups are all that is left to act on, or come back
    // Where the new file is now: still staged, or renamed into place.
    const std::string staged = StagedOf(layout, folders, step.path);
    const bool stagedThere = Exists(staged);
    const bool inPlace = !stagedThere && !MovesWithFolder(folders, step) &&
                         (!step.replaces || Exists(BackupOf(layout, step.path)));
    if ((stagedThere && !HasIdentityIfThere(staged, file->identity)) ||
        (inPlace && !HasIdentityIfThere(target, file->identity))) {
      return GoQuote(step.path) + " is not the file " + newRecordPath + " lists";
    }
  }
  return std::nullopt;
}

// The journal's steps, once proved the launcher's own; a foreign journal is removed.
Status ProveOrDiscard(const InstallLayout& layout, const std::optional<InstallJournal>& journal) {
  const std::string path = layout.journal;
  const std::optional<std::string> why =
      journal ? Unproved(layout, *journal)
              : std::optional<std::string>("it is no whole journal of this launcher");
  if (!why) return {};
  (void)fs::Remove(path);  // left there, it would hold up every later install
  return Fail(ForeignFileMessage("install journal", path, *why, "nothing of it was done"));
}

}  // namespace

std::string FormatJournal(const InstallJournal& journal) {
  std::vector<std::string> lines = {
      records::Field("phase", !journal.renaming   ? "staging"
                              : journal.restoring ? "restoring"
                                                  : "renaming")};
  for (const std::string& dir : journal.madeDirs) {
    lines.push_back("dir " + dir);
  }
  for (const JournalStep& step : journal.steps) {
    const std::string_view word = step.kind == JournalStep::Kind::Put
                                      ? (step.replaces ? "put 1 " : "put 0 ")
                                  : step.kind == JournalStep::Kind::Folder ? "folder "
                                                                           : "drop ";
    lines.push_back(std::string(word) + step.path);
  }
  return records::WriteLines(kFirstLine, lines);
}

std::optional<InstallJournal> ParseJournal(std::string_view text) {
  const std::optional<std::vector<std::string_view>> all = records::ReadLines(text, kFirstLine);
  if (!all || all->empty()) {
    return std::nullopt;
  }
  const std::vector<std::string_view>& lines = *all;
  InstallJournal journal;
  const std::optional<std::string_view> phase = records::FieldValue(lines[0], "phase");
  if (phase == "renaming" || phase == "restoring") {
    journal.renaming = true;
    journal.restoring = phase == "restoring";
  } else if (phase != "staging") {
    return std::nullopt;
  }
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    std::string_view path;
    if (line.starts_with("dir ")) {
      path = line.substr(4);
      journal.madeDirs.emplace_back(path);
    } else if (line.starts_with("put 0 ") || line.starts_with("put 1 ")) {
      path = line.substr(6);
      journal.steps.push_back({.kind = JournalStep::Kind::Put, .path = std::string(path),
                               .replaces = line[4] == '1'});
    } else if (line.starts_with("drop ")) {
      path = line.substr(5);
      journal.steps.push_back({.kind = JournalStep::Kind::Drop, .path = std::string(path)});
    } else if (line.starts_with("folder ")) {
      path = line.substr(7);
      journal.steps.push_back({.kind = JournalStep::Kind::Folder, .path = std::string(path)});
    } else {
      return std::nullopt;
    }
    if (!IsInstallablePath(path)) return std::nullopt;
  }
  return journal;
}

Result<InstallJournal> PlanInstall(std::string_view zipPath, std::string_view stagingDir,
                                   const InstallLayout& layout,
                                   const std::optional<InstalledRelease>& previous,
                                   std::string_view launcherName) {
  fs::File archiveFile = TRY(fs::OpenRead(zipPath));
  const zip::Archive archive = TRY(zip::Open(zip::Source{.file = &archiveFile}));
  const Destination destination = DestinationOf(stagingDir);
  // The file entries by their path relative to the staging directory; of two that name one file
  // (by the path rules), the later one is what unpacking leaves there.
  std::vector<std::string> puts;
  // By the name as the path rules compare it (letters without regard to case): a look-up, since a
  // release may hold tens of thousands of files.
  std::unordered_map<std::string, std::size_t> putIndex;
  for (const zip::Entry& entry : archive.entries) {
    if (zip::IsDirectory(entry)) {
      continue;  // folders are made for the files in them
    }
    const std::string name(entry.name);
    const std::optional<std::string> target = ContainedTarget(destination, stagingDir, name);
    if (!target) {
      return Fail("zip path escapes destination: " + name);
    }
    const std::string rel =
        target->size() > destination.root.size() ? target->substr(destination.root.size()) : "";
    if (!IsInstallablePath(rel)) {
      return Fail("zip entry " + GoQuote(name) +
                  " cannot be installed: it is no plain relative path, or it lies in update");
    }
    if (const auto [at, added] = putIndex.try_emplace(ascii::Lower(rel), puts.size());
        added) {
      puts.push_back(rel);
    } else {
      puts[at->second] = rel;
    }
  }
  if (std::ranges::none_of(puts, [](const std::string& p) { return p == kAppExeName; })) {
    return Fail("zip has no " + std::string(kAppExeName) + " at its top level");
  }
  InstallJournal plan;
  std::vector<std::string> drops;
  std::unordered_map<std::string, std::size_t> dropIndex;
  if (previous) {
    for (const InstalledFile& file : previous->files) {
      if (putIndex.contains(ascii::Lower(winpath::Clean(file.path)))) continue;
      // A file changed since the install is no longer the launcher's to remove.
      const Result<fs::FileIdentity> now = fs::IdentityOf(InD(layout, file.path));
      if (!now || *now != file.identity) continue;
      if (!launcherName.empty() && ascii::EqualFold(file.path, launcherName)) {
        plan.keptFiles.push_back(file);  // the running launcher: never removed, still listed
        continue;
      }
      dropIndex.emplace(ascii::Lower(file.path), drops.size());
      drops.push_back(file.path);
    }
  }
  // No file of the set may take the working name of another.
  std::vector<std::string> all = puts;
  all.insert(all.end(), drops.begin(), drops.end());
  for (const std::string& owner : all) {
    for (const std::string& working : {StagedName(owner), BackupName(owner)}) {
      if (const auto taken = putIndex.find(ascii::Lower(working));
          taken != putIndex.end()) {
        return Fail("zip entry " + GoQuote(puts[taken->second]) +
                    " takes the launcher's working name for " + GoQuote(owner));
      }
    }
  }
  // As in the exe scope: a release goes into a directory without quorvel.exe only when the
  // record shows that it had one.
  const std::string exe = InD(layout, kAppExeName);
  if (IsMissing(exe) && !(previous && ListsFile(*previous, kAppExeName))) {
    TRY(fs::Stat(exe));
  }

  // Files of the previous install that become folders, and what is dropped inside folders that
  // become files: both go before the puts that take their place.
  std::vector<std::string> retyped;
  std::vector<bool> dropFirst(drops.size(), false);
  auto isRetyped = [&](std::string_view rel) {
    return std::ranges::any_of(retyped, [&](const std::string& r) {
      return IsBelow(rel, r) || ascii::EqualFold(rel, r);
    });
  };
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> owners;
  for (const std::string& rel : puts) {
    const std::string target = InD(layout, rel);
    const auto cannot = [&](const std::string& why) {
      return Fail("zip entry " + GoQuote(rel) + " cannot be installed: " + why);
    };
    // The nearest folder of rel that is there: a file there becomes a folder, and only one of
    // the launcher's may.
    std::string there = rel;
    for (std::string dir = winpath::Dir(rel); dir != "." && !dir.empty();
         dir = winpath::Dir(dir)) {
      const Result<fs::FileStatus> status = fs::Stat(InD(layout, dir));
      if (!status) continue;
      if (!status->isDirectory) {
        if (!dropIndex.contains(ascii::Lower(dir))) {
          return cannot(InD(layout, dir) + " is a file the launcher did not install");
        }
        if (!isRetyped(dir)) retyped.push_back(dir);
        there = dir;
      }
      break;
    }
    // Two entries whose targets are one file already (one an 8.3 alias of the other).
    if (const Result<fs::FileIdentity> identity = fs::IdentityOf(target);
        there == rel && identity) {
      const auto [owner, added] = owners.try_emplace({identity->volume, identity->index}, rel);
      if (!added) {
        return Fail("zip entries " + GoQuote(owner->second) + " and " + GoQuote(rel) +
                    " name one file in " + layout.dir);
      }
    }
    if (Status proved = fs::CheckNoLinkBelow(layout.dir, there); !proved) {
      return cannot(proved.error().message);
    }
    if (there != rel) continue;  // below a file that becomes a folder: nothing there yet
    if (!fs::Stat(target).value_or(fs::FileStatus{}).isDirectory) continue;
    // A folder of the previous install that is a file now: it goes whole to its backup, so it
    // may hold nothing but the launcher's files, which are dropped first.
    std::vector<std::string> pending = {rel};
    bool holdsRecorded = false;
    while (!pending.empty()) {
      const std::string dir = std::move(pending.back());
      pending.pop_back();
      const std::vector<fs::DirEntry> entries = TRY(fs::ReadDir(InD(layout, dir)));
      for (const fs::DirEntry& entry : entries) {
        const std::string child = dir + "\\" + entry.name;
        const auto dropped = dropIndex.find(ascii::Lower(child));
        if (entry.isDirectory) {
          pending.push_back(child);
        } else if (entry.isLink || dropped == dropIndex.end()) {
          return cannot(target + " holds files the launcher did not install");
        } else {
          dropFirst[dropped->second] = true;
          holdsRecorded = true;
        }
      }
    }
    if (!holdsRecorded) {
      return cannot(target + " is a folder that holds no file of the installed release");
    }
  }

  for (const std::string& rel : puts) {
    const bool movesIn = isRetyped(rel);
    const std::string target = InD(layout, rel);
    // The folders to make, parents first, each once: in a folder that replaces a file, all of
    // them (they are made in its staged copy).
    std::vector<std::string> missing;
    for (std::string dir = winpath::Dir(rel); dir != "." && !dir.empty();
         dir = winpath::Dir(dir)) {
      if (!isRetyped(dir) && !IsMissing(InD(layout, dir))) break;
      missing.push_back(dir);
    }
    for (auto dir = missing.rbegin(); dir != missing.rend(); ++dir) {
      if (std::ranges::find(plan.madeDirs, *dir) == plan.madeDirs.end()) {
        plan.madeDirs.push_back(*dir);
      }
    }
    plan.steps.push_back({.kind = JournalStep::Kind::Put, .path = rel,
                          .replaces = !movesIn && !IsMissing(target)});
  }
  // The order of the renames: what leaves a folder that becomes a file before that folder goes;
  // a file that becomes a folder before its folder comes, the new files below it with the folder.
  std::vector<JournalStep> steps;
  for (std::size_t i = 0; i < drops.size(); ++i) {
    if (dropFirst[i]) steps.push_back({.kind = JournalStep::Kind::Drop, .path = drops[i]});
  }
  for (const std::string& rel : retyped) {
    steps.push_back({.kind = JournalStep::Kind::Drop, .path = rel});
  }
  for (const JournalStep& put : plan.steps) {
    if (isRetyped(put.path)) steps.push_back(put);
  }
  for (const std::string& rel : retyped) {
    steps.push_back({.kind = JournalStep::Kind::Folder, .path = rel});
  }
  for (const JournalStep& put : plan.steps) {
    if (!isRetyped(put.path)) steps.push_back(put);
  }
  for (std::size_t i = 0; i < drops.size(); ++i) {
    if (!dropFirst[i] && !isRetyped(drops[i])) {
      steps.push_back({.kind = JournalStep::Kind::Drop, .path = drops[i]});
    }
  }
  plan.steps = std::move(steps);
  return plan;
}

Status InstallSet(const InstallJournal& plan, std::string_view stagingDir,
                  const InstallLayout& layout, InstalledRelease& record, bool keepPrevious) {
  // Two names that the volume takes for one file (one an 8.3 alias of the other) unpacked into
  // one file: installed, they would replace each other.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> unpacked;
  for (const JournalStep& step : plan.steps) {
    if (step.kind != JournalStep::Kind::Put) continue;
    const fs::FileIdentity identity = TRY(fs::IdentityOf(winpath::Join({stagingDir, step.path})));
    const auto [owner, added] = unpacked.try_emplace({identity.volume, identity.index}, step.path);
    if (!added) {
      return Fail("zip entries " + GoQuote(owner->second) + " and " + GoQuote(step.path) +
                  " name one file in " + layout.dir);
    }
  }
  InstallJournal journal = plan;
  journal.renaming = false;
  const Folders folders = FoldersOf(journal);
  const std::string journalPath = layout.journal;
  const std::optional<InstalledRelease> previous = ReadInstalled(layout);
  // A file to drop that was written since the plan (unpacking takes a while; the previous
  // application may still run) is no longer the launcher's to remove: checked before anything is
  // written, and again right before its rename.
  auto stillRecorded = [&](const JournalStep& drop) -> Status {
    const InstalledFile* file = Listed(previous, drop.path);
    const Result<fs::FileIdentity> now = fs::IdentityOf(InD(layout, drop.path));
    if (file != nullptr && now && *now == file->identity) return {};
    return Fail(InD(layout, drop.path) + " changed since the install was planned; it is not " +
                "removed, and nothing is installed");
  };
  for (const JournalStep& step : plan.steps) {
    if (step.kind == JournalStep::Kind::Drop) TRY(stillRecorded(step));
  }
  // Only the transaction that kept it may restore a previous record.
  TRY(RemoveIfThere(layout.installedPrev));
  // Written before the first file, so that a crash at any later point leaves nothing the next
  // start does not know of.
  TRY(fs::WriteFileDurably(journalPath, FormatJournal(journal)));
  FaultPoint("set-journal");
  auto undo = [&](Error error) -> Status {
    (void)Undo(layout, journal);  // what stays is the next start's repair
    return std::unexpected(std::move(error));
  };

  for (const std::string& dir : journal.madeDirs) {
    if (Status made = fs::MkdirAll(MadeDirOf(layout, folders, dir)); !made) {
      return undo(made.error());
    }
  }
  record.files.clear();
  record.leftovers.clear();
  bool first = true;
  for (const JournalStep& step : journal.steps) {
    if (Replaces(step)) {
      // A backup name that is taken would make the repair restore the wrong file.
      const std::string backup = BackupOf(layout, step.path);
      if (Status cleared = RemoveIfThere(backup); !cleared) return undo(cleared.error());
      if (step.kind == JournalStep::Kind::Put) record.leftovers.push_back(BackupName(step.path));
    }
    if (step.kind != JournalStep::Kind::Put) {
      continue;
    }
    const std::string staged = StagedOf(layout, folders, step.path);
    (void)fs::Remove(staged);  // a read-only leftover would refuse to be truncated
    crypto::Digest digest{};
    // Flushed together below (fs::SyncFiles), which costs the host's file system one journal
    // commit instead of one a file.
    const CopyOptions copy{.partlyWrittenPoint = first ? "set-staged-partly" : nullptr,
                           .digest = &digest};
    first = false;
    if (Status copied = CopyFile(winpath::Join({stagingDir, step.path}), staged, copy); !copied) {
      return undo(copied.error());
    }
    record.files.push_back({.path = step.path, .sha256 = crypto::Hex(digest), .identity = {}});
  }
  std::vector<std::string> stagedFiles;
  for (const InstalledFile& file : record.files) {
    stagedFiles.push_back(StagedOf(layout, folders, file.path));
  }
  if (Status flushed = fs::SyncFiles(stagedFiles); !flushed) return undo(flushed.error());
  for (std::size_t i = 0; i < record.files.size(); ++i) {
    // A rename keeps the identity: the staged file's is the installed one's.
    Result<fs::FileIdentity> identity = fs::IdentityOf(stagedFiles[i]);
    if (!identity) return undo(identity.error());
    record.files[i].identity = *identity;
  }
  record.files.insert(record.files.end(), plan.keptFiles.begin(), plan.keptFiles.end());
  // Backups an earlier install could not delete stay listed while they are there and belong to a
  // file of this release; the others are gone or no longer the launcher's to remove.
  if (previous) {
    for (const std::string& leftover : previous->leftovers) {
      if (IsLeftoverOfListed(record, leftover) && Exists(InD(layout, leftover)) &&
          std::ranges::none_of(record.leftovers, [&](const std::string& l) {
            return ascii::EqualFold(l, leftover);
          })) {
        record.leftovers.push_back(leftover);
      }
    }
  }
  record.scope = InstallScope::Release;
  // The previous record stays beside the new one until the transaction is complete: it is what
  // proves the drops of the journal the launcher's own, and what a rollback restores.
  if (previous) {
    if (Status kept = WriteInstalledTo(layout.installedPrev, *previous); !kept) {
      return undo(kept.error());
    }
  }
  if (Status staged = WriteInstalledTo(layout.installedNext, record); !staged) {
    return undo(staged.error());
  }
  FaultPoint("set-staged");
  journal.renaming = true;
  if (Status marked = fs::WriteFileDurably(journalPath, FormatJournal(journal)); !marked) {
    journal.renaming = false;
    return undo(marked.error());
  }
  FaultPoint("set-renaming");

  int number = 0;
  for (const JournalStep& step : journal.steps) {
    const std::string target = InD(layout, step.path);
    Status renamed;
    if (step.kind == JournalStep::Kind::Folder) {
      renamed = RenameStep(number, StagedOf(layout, folders, step.path), target);
    } else if (!MovesWithFolder(folders, step)) {
      if (step.kind == JournalStep::Kind::Drop) {
        renamed = stillRecorded(step);
      }
      if (renamed && Replaces(step)) {
        renamed = RenameStep(number, target, BackupOf(layout, step.path));
      }
      if (renamed && step.kind == JournalStep::Kind::Put) {
        renamed = RenameStep(number, StagedOf(layout, folders, step.path), target);
      }
    }
    if (!renamed) return undo(renamed.error());
  }
  // The commit: from here on the new set is the installed one.
  if (Status committed = fs::Rename(layout.installedNext, layout.installed);
      !committed) {
    return undo(committed.error());
  }
  FaultPoint("set-committed");
  if (!keepPrevious) {
    (void)Complete(layout, journal);  // what stays is the next start's repair
  }
  return {};
}

bool HasJournal(const InstallLayout& layout) { return Exists(layout.journal); }

Status RepairTransaction(const InstallLayout& layout) {
  const std::string journalPath = layout.journal;
  const Result<std::string> text = fs::ReadSmallFile(journalPath, kMaxJournal);
  if (!text) {
    return IsNotFound(text.error()) ? Status{} : Status(std::unexpected(text.error()));
  }
  const std::optional<InstallJournal> journal = ParseJournal(*text);
  // Written only by a rename of a whole file: one that is not whole is none of ours either.
  TRY(ProveOrDiscard(layout, journal));
  if (Committed(layout, *journal)) {
    return Complete(layout, *journal);
  }
  return Undo(layout, *journal);
}

Status RestorePreviousSet(const InstallLayout& layout) {
  const Result<std::string> text = fs::ReadSmallFile(layout.journal, kMaxJournal);
  const std::optional<InstallJournal> journal =
      text ? ParseJournal(*text) : std::optional<InstallJournal>();
  if (!journal || !Committed(layout, *journal)) {
    return Fail("no previous release is kept in " + layout.dir);
  }
  if (const std::optional<std::string> why = Unproved(layout, *journal)) {
    return Fail(ForeignFileMessage("install journal", layout.journal, *why,
                                   "the previous release is not put back"));
  }
  for (const JournalStep& step : journal->steps) {
    if (Replaces(step)) {
      // Without it the set would come back mixed.
      TRY(fs::Stat(step.kind == JournalStep::Kind::Drop ? DropBackupOf(layout, *journal, step)
                                                        : BackupOf(layout, step.path)));
    }
  }
  // From here on a repair, too, puts the previous set back: the journal says so first, then the
  // record is uncommitted.
  InstallJournal restoring = *journal;
  restoring.restoring = true;
  TRY(fs::WriteFileDurably(layout.journal, FormatJournal(restoring)));
  TRY(fs::Rename(layout.installed, layout.installedNext));
  FaultPoint("set-uncommitted");
  return Undo(layout, restoring);
}

}  // namespace quorvel::install
