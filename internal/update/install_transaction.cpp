// The release-scope install as a journaled set of renames, and its repair.
#include "internal/update/install_transaction.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/common/ascii.h"
#include "internal/common/system_error.h"
#include "internal/common/text.h"
#include "internal/common/winpath.h"
#include "internal/crypto/sha256.h"
#include "internal/fs/fs.h"
#include "internal/update/copy_file.h"
#include "internal/update/extract_zip.h"
#include "internal/update/fault_points.h"
#include "internal/update/manager.h"
#include "internal/zip/zip.h"

namespace quorvel::update {
namespace {

constexpr std::string_view kFirstLine = "quorvel install journal 1";
constexpr std::string_view kLastLine = "end";
constexpr std::size_t kMaxJournal = 16u << 20;

std::string InD(std::string_view installDir, std::string_view rel) {
  return winpath::Join({installDir, rel});
}
std::string StagedOf(std::string_view installDir, std::string_view rel) {
  return InD(installDir, rel) + ".new";
}
std::string BackupOf(std::string_view installDir, std::string_view rel) {
  return InD(installDir, rel) + ".bak";
}
std::string NextRecordPath(std::string_view installDir) {
  return InstalledRecordPath(installDir) + ".next";
}
// The previous release's record, kept beside the new one for a rollback after the commit.
std::string PreviousRecordPath(std::string_view installDir) {
  return InstalledRecordPath(installDir) + ".prev";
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
  return step.kind == JournalStep::Kind::Drop || step.replaces;
}

// Puts the previous set back: what the renames did is undone by what is on disk (for a step that
// replaces, a backup exists only once its rename has run, since the staging phase cleared the
// name), the staged files go, and so do the directories the transaction made, if empty. The
// journal goes last, once everything else went, and the staged record after it: while the
// journal is there, the staged record tells that the transaction never committed.
Status RollBack(std::string_view installDir, const InstallJournal& journal) {
  Status first;
  if (journal.renaming) {
    for (auto step = journal.steps.rbegin(); step != journal.steps.rend(); ++step) {
      const std::string target = InD(installDir, step->path);
      const std::string staged = StagedOf(installDir, step->path);
      const std::string backup = BackupOf(installDir, step->path);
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
        Keep(first, RemoveIfThere(target));  // no file had that name: whatever is there is new
      }
      if (step->kind == JournalStep::Kind::Put) {
        (void)RemoveIfThere(staged);  // the new launcher may still run from it: it goes later
      }
    }
  } else {
    for (const JournalStep& step : journal.steps) {
      if (step.kind == JournalStep::Kind::Put) {
        Keep(first, RemoveIfThere(StagedOf(installDir, step.path)));
      }
    }
  }
  for (auto dir = journal.madeDirs.rbegin(); dir != journal.madeDirs.rend(); ++dir) {
    (void)fs::Remove(InD(installDir, *dir));  // not empty: something not ours is in it
  }
  if (!first) {
    return first;
  }
  // Before the commit the record is the previous one already and this is a copy of it; after a
  // rollback of a committed transaction (RollBackInstall) it is the only one left.
  if (Exists(PreviousRecordPath(installDir))) {
    TRY(fs::Rename(PreviousRecordPath(installDir), InstalledRecordPath(installDir)));
  }
  TRY(RemoveIfThere(JournalPath(installDir)));
  (void)RemoveIfThere(NextRecordPath(installDir));  // a leftover is never read
  (void)RemoveIfThere(NextRecordPath(installDir) + ".new");
  return {};
}

// Completes a committed transaction: the backups go (one of a program still running stays; the
// record lists it as a leftover), and the previous record, then the journal.
Status Complete(std::string_view installDir, const InstallJournal& journal) {
  for (const JournalStep& step : journal.steps) {
    if (Replaces(step)) {
      (void)RemoveIfThere(BackupOf(installDir, step.path));
    }
  }
  FaultPoint("set-cleaned");
  TRY(RemoveIfThere(PreviousRecordPath(installDir)));  // a stale one would be restored later
  return RemoveIfThere(JournalPath(installDir));
}

// Whether the journal says the transaction committed: with the journal there and the staged
// record gone (it is renamed over the record at the commit, and removed only after the journal on
// a rollback).
bool Committed(std::string_view installDir, const InstallJournal& journal) {
  return journal.renaming && IsMissing(NextRecordPath(installDir));
}

}  // namespace

std::string JournalPath(std::string_view installDir) {
  return winpath::Join({installDir, "update", ".journal"});
}

std::string FormatJournal(const InstallJournal& journal) {
  std::string text(kFirstLine);
  text.append("\nphase=").append(journal.renaming ? "renaming" : "staging");
  for (const std::string& dir : journal.madeDirs) {
    text.append("\ndir ").append(dir);
  }
  for (const JournalStep& step : journal.steps) {
    if (step.kind == JournalStep::Kind::Put) {
      text.append(step.replaces ? "\nput 1 " : "\nput 0 ").append(step.path);
    } else {
      text.append("\ndrop ").append(step.path);
    }
  }
  text.append("\n").append(kLastLine).append("\n");
  return text;
}

std::optional<InstallJournal> ParseJournal(std::string_view text) {
  const std::optional<std::vector<std::string_view>> all = RecordLines(text, kFirstLine);
  if (!all || all->size() < 3) {
    return std::nullopt;
  }
  const std::vector<std::string_view>& lines = *all;
  InstallJournal journal;
  if (lines[1] == "phase=renaming") {
    journal.renaming = true;
  } else if (lines[1] != "phase=staging") {
    return std::nullopt;
  }
  for (std::size_t i = 2; i + 1 < lines.size(); ++i) {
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
    } else {
      return std::nullopt;
    }
    if (!IsInstallablePath(path)) return std::nullopt;
  }
  return journal;
}

Result<InstallJournal> PlanInstall(std::string_view zipPath, std::string_view tmpDir,
                                   std::string_view installDir,
                                   const std::optional<InstalledRelease>& previous) {
  fs::File archiveFile = TRY(fs::OpenRead(zipPath));
  const zip::Archive archive = TRY(zip::Open(zip::Source{.file = &archiveFile}));
  const Destination destination = DestinationOf(tmpDir);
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
    const std::optional<std::string> target = ContainedTarget(destination, tmpDir, name);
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
  std::vector<std::string> drops;
  if (previous) {
    for (const InstalledFile& file : previous->files) {
      const bool kept = putIndex.contains(ascii::Lower(winpath::Clean(file.path)));
      // A file changed since the install is no longer the launcher's to remove.
      const Result<fs::FileIdentity> now = fs::IdentityOf(InD(installDir, file.path));
      if (!kept && now && *now == file.identity) {
        drops.push_back(file.path);
      }
    }
  }
  // No file of the set may take the working name of another.
  std::vector<std::string> all = puts;
  all.insert(all.end(), drops.begin(), drops.end());
  for (const std::string& owner : all) {
    for (const char* suffix : {".new", ".bak"}) {
      if (const auto taken = putIndex.find(ascii::Lower(owner + suffix));
          taken != putIndex.end()) {
        return Fail("zip entry " + GoQuote(puts[taken->second]) +
                    " takes the launcher's working name for " + GoQuote(owner));
      }
    }
  }
  // As in the exe scope: a release goes into a directory without quorvel.exe only when the
  // record shows that it had one.
  const std::string exe = InD(installDir, kAppExeName);
  if (IsMissing(exe) && !(previous && ListsFile(*previous, kAppExeName))) {
    TRY(fs::Stat(exe));
  }

  InstallJournal plan;
  for (const std::string& rel : puts) {
    const std::string target = InD(installDir, rel);
    const Result<fs::FileStatus> status = fs::Stat(target);
    if (status && status->isDirectory) {
      return Fail("zip entry " + GoQuote(rel) + " cannot be installed: " + target +
                  " is a directory");
    }
    // The folders to make, parents first, each once.
    std::vector<std::string> missing;
    for (std::string dir = winpath::Dir(rel); dir != "." && !dir.empty();
         dir = winpath::Dir(dir)) {
      if (!IsMissing(InD(installDir, dir))) break;
      missing.push_back(dir);
    }
    for (auto dir = missing.rbegin(); dir != missing.rend(); ++dir) {
      if (std::ranges::find(plan.madeDirs, *dir) == plan.madeDirs.end()) {
        plan.madeDirs.push_back(*dir);
      }
    }
    plan.steps.push_back(
        {.kind = JournalStep::Kind::Put, .path = rel, .replaces = !IsMissing(target)});
  }
  for (const std::string& rel : drops) {
    plan.steps.push_back({.kind = JournalStep::Kind::Drop, .path = rel});
  }
  return plan;
}

Status InstallSet(const InstallJournal& plan, std::string_view tmpDir,
                  std::string_view installDir, InstalledRelease& record, bool keepPrevious) {
  InstallJournal journal = plan;
  journal.renaming = false;
  const std::string journalPath = JournalPath(installDir);
  // Only the transaction that kept it may restore a previous record.
  TRY(RemoveIfThere(PreviousRecordPath(installDir)));
  // Written before the first file, so that a crash at any later point leaves nothing the next
  // start does not know of.
  TRY(fs::WriteFileDurably(journalPath, FormatJournal(journal)));
  FaultPoint("set-journal");
  auto undo = [&](Error error) -> Status {
    (void)RollBack(installDir, journal);  // what stays is the next start's repair
    return std::unexpected(std::move(error));
  };

  for (const std::string& dir : journal.madeDirs) {
    if (Status made = fs::MkdirAll(InD(installDir, dir)); !made) return undo(made.error());
  }
  record.files.clear();
  record.leftovers.clear();
  bool first = true;
  for (const JournalStep& step : journal.steps) {
    if (Replaces(step)) {
      // A backup name that is taken would make the repair restore the wrong file.
      const std::string backup = BackupOf(installDir, step.path);
      if (Status cleared = RemoveIfThere(backup); !cleared) return undo(cleared.error());
      record.leftovers.push_back(step.path + ".bak");
    }
    if (step.kind != JournalStep::Kind::Put) {
      continue;
    }
    const std::string staged = StagedOf(installDir, step.path);
    (void)fs::Remove(staged);  // a read-only leftover would refuse to be truncated
    crypto::Digest digest{};
    // Flushed together below (fs::SyncFiles), which costs the host's file system one journal
    // commit instead of one a file.
    const CopyOptions copy{.partlyWrittenPoint = first ? "set-staged-partly" : nullptr,
                           .digest = &digest};
    first = false;
    if (Status copied = CopyFile(winpath::Join({tmpDir, step.path}), staged, copy); !copied) {
      return undo(copied.error());
    }
    record.files.push_back({.path = step.path, .sha256 = crypto::Hex(digest), .identity = {}});
  }
  std::vector<std::string> stagedFiles;
  for (const InstalledFile& file : record.files) {
    stagedFiles.push_back(StagedOf(installDir, file.path));
  }
  if (Status flushed = fs::SyncFiles(stagedFiles); !flushed) return undo(flushed.error());
  for (std::size_t i = 0; i < record.files.size(); ++i) {
    // A rename keeps the identity: the staged file's is the installed one's.
    Result<fs::FileIdentity> identity = fs::IdentityOf(stagedFiles[i]);
    if (!identity) return undo(identity.error());
    record.files[i].identity = *identity;
  }
  record.scope = "release";
  if (const std::optional<InstalledRelease> previous = ReadInstalled(installDir);
      keepPrevious && previous) {
    if (Status kept = WriteInstalledTo(PreviousRecordPath(installDir), *previous); !kept) {
      return undo(kept.error());
    }
  }
  if (Status staged = WriteInstalledTo(NextRecordPath(installDir), record); !staged) {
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
    const std::string target = InD(installDir, step.path);
    Status renamed;
    if (Replaces(step)) {
      renamed = RenameStep(number, target, BackupOf(installDir, step.path));
    }
    if (renamed && step.kind == JournalStep::Kind::Put) {
      renamed = RenameStep(number, StagedOf(installDir, step.path), target);
    }
    if (!renamed) return undo(renamed.error());
  }
  // The commit: from here on the new set is the installed one.
  if (Status committed = fs::Rename(NextRecordPath(installDir), InstalledRecordPath(installDir));
      !committed) {
    return undo(committed.error());
  }
  FaultPoint("set-committed");
  if (!keepPrevious) {
    (void)Complete(installDir, journal);  // what stays is the next start's repair
  }
  return {};
}

bool HasJournal(std::string_view installDir) { return Exists(JournalPath(installDir)); }

Status RepairInterruptedInstall(std::string_view installDir) {
  const std::string journalPath = JournalPath(installDir);
  const Result<std::string> text = fs::ReadSmallFile(journalPath, kMaxJournal);
  if (!text) {
    return IsNotFound(text.error()) ? Status{} : Status(std::unexpected(text.error()));
  }
  const std::optional<InstallJournal> journal = ParseJournal(*text);
  if (!journal) {
    // Written only by a rename of a whole file: this is none of ours, and says nothing to act on.
    return fs::Remove(journalPath);
  }
  if (Committed(installDir, *journal)) {
    return Complete(installDir, *journal);
  }
  return RollBack(installDir, *journal);
}

Status RollBackInstall(std::string_view installDir) {
  const Result<std::string> text = fs::ReadSmallFile(JournalPath(installDir), kMaxJournal);
  const std::optional<InstallJournal> journal =
      text ? ParseJournal(*text) : std::optional<InstallJournal>();
  if (!journal || !Committed(installDir, *journal)) {
    return Fail("no previous release is kept in " + std::string(installDir));
  }
  for (const JournalStep& step : journal->steps) {
    if (Replaces(step)) {
      TRY(fs::Stat(BackupOf(installDir, step.path)));  // without it the set would come back mixed
    }
  }
  // Uncommitted again: from here on a repair, too, puts the previous set back.
  TRY(fs::Rename(InstalledRecordPath(installDir), NextRecordPath(installDir)));
  FaultPoint("set-uncommitted");
  return RollBack(installDir, *journal);
}

}  // namespace quorvel::update
