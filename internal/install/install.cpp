// The install of a staged release into D, the repairs before it, and the kept previous release.
#include "internal/install/install.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "internal/common/system_error.h"
#include "internal/common/text.h"
#include "internal/common/winpath.h"
#include "internal/install/copy_file.h"
#include "internal/install/extract_zip.h"
#include "internal/install/fault_points.h"
#include "internal/install/leftovers.h"
#include "internal/install/path_guard.h"

namespace quorvel::install {
namespace {

using fs::Exists;
using fs::IsMissing;

// What an interrupted swap leaves: a staged copy, or a backup with no quorvel.exe.
bool IsInterrupted(const InstallLayout& layout) {
  return Exists(layout.appStaged) || (IsMissing(layout.appExe) && Exists(layout.appBackup));
}

// A swap that was cut short (crash, power cut, killed process) can leave the previous executable
// under the backup name with nothing at D\quorvel.exe, and a staged copy that may be incomplete.
// Put the backup back and drop the staged copy; the staged copy is never installed here, since it
// may be a torn write. Looks first and writes (and locks) only when there is something to repair.
// Goes as far as it can and returns the first step that failed.
Status RepairSwap(const InstallLayout& layout, std::optional<fs::FileLock>& held) {
  if (!IsInterrupted(layout)) {
    return {};
  }
  // Another launcher may be between its two renames right now; wait for it and look again. If
  // the lock cannot be had, repair anyway: a missing quorvel.exe is worse than that race.
  if (HoldLock(layout, held) && !IsInterrupted(layout)) {
    return {};
  }
  Status repaired;
  if (IsMissing(layout.appExe) && Exists(layout.appBackup)) {
    repaired = fs::Rename(layout.appBackup, layout.appExe);
  }
  if (Exists(layout.appStaged)) {
    if (Status removed = fs::Remove(layout.appStaged); !removed && repaired) {
      repaired = std::move(removed);
    }
  }
  return repaired;
}

// A release-scope transaction that was cut short: completed or undone before anything else,
// under the lock, since another launcher may be in the middle of one right now.
Status RepairTransactionUnderLock(const InstallLayout& layout,
                                  std::optional<fs::FileLock>& held) {
  if (!HasJournal(layout)) {
    return {};
  }
  if (HoldLock(layout, held) && !HasJournal(layout)) {
    return {};
  }
  return RepairTransaction(layout);
}

// Backups that an earlier install could not delete (a program still running then) go as soon as
// they can; one still held stays for the next start. Looks first and locks only when there is one,
// then decides on the record as it is under the lock. A backup whose installed file is missing is
// no leftover: the repair puts it back. Only a leftover the record proves its own goes; the reason
// when the record names one it cannot prove.
std::optional<Error> RemoveLeftovers(const InstallLayout& layout,
                                     std::optional<fs::FileLock>& held) {
  auto present = [&](const InstalledRelease& record, const std::string& leftover) {
    const std::string original = leftover.substr(0, leftover.size() - BackupName("").size());
    return leftover.ends_with(BackupName("")) && Exists(InD(layout, leftover)) &&
           !HasJournal(layout) &&
           !(ListsFile(record, original) && IsMissing(InD(layout, original)));
  };
  const std::optional<InstalledRelease> peeked = ReadInstalled(layout);
  if (!peeked || std::ranges::none_of(peeked->leftovers, [&](const std::string& leftover) {
        return present(*peeked, leftover);
      })) {
    return std::nullopt;
  }
  if (!HoldLock(layout, held)) return std::nullopt;
  const std::optional<InstalledRelease> record = ReadInstalled(layout);
  if (!record) return std::nullopt;
  // All proved before any goes: a record that names one leftover it cannot prove is not acted on.
  std::vector<std::string> proven;
  for (const std::string& leftover : record->leftovers) {
    if (!present(*record, leftover)) continue;
    if (Status proved = ProveLeftover(layout.dir, *record, leftover); !proved) {
      return std::move(proved).error();
    }
    proven.push_back(InD(layout, leftover));
  }
  for (const std::string& path : proven) {
    (void)fs::RemoveNow(path);  // still running: a later start tries again
  }
  return std::nullopt;
}

// One rename of the swap; the crash tests' build can refuse it at the named point.
Status RenameAt(const char* point, const std::string& from, const std::string& to) {
  TRY(FaultRefusal(point));
  return fs::Rename(from, to);
}

// After a failed step of the swap: the error returned is that step's, and a staged copy that
// cannot be removed now goes at the next start's repair.
void DiscardStaged(const InstallLayout& layout) { (void)fs::Remove(layout.appStaged); }

// Puts newExe in place of D\quorvel.exe, and gives the SHA-256 of what it put there in digest.
// At every moment D\quorvel.exe is the whole previous file or the whole new one, and is absent
// only between the two renames; the repair at the next start covers that gap. intoMissing: the
// installed-release record shows that this directory had a quorvel.exe, so a missing one is put
// back instead of refused.
Status SwapApp(const std::string& newExe, const InstallLayout& layout, bool intoMissing,
               bool keepPrevious, crypto::Digest& digest) {
  // Leftovers of an earlier attempt. A backup whose program still runs is moved aside; one that
  // cannot go at all makes the step that needs its name fail with its own error.
  (void)RemoveOrMoveAside(layout.appBackup);
  (void)fs::Remove(layout.appStaged);
  const CopyOptions durable{
      .sync = true, .partlyWrittenPoint = "staged-partly", .digest = &digest};
  if (auto copied = CopyFile(newExe, layout.appStaged, durable); !copied) {
    DiscardStaged(layout);
    return copied;
  }
  FaultPoint("staged");
  const bool putBack = intoMissing && IsMissing(layout.appExe);
  // Without a record, a missing quorvel.exe fails here: a release is never installed into a
  // directory without one.
  if (!putBack) {
    if (auto moved = fs::Rename(layout.appExe, layout.appBackup); !moved) {
      DiscardStaged(layout);
      return moved;
    }
  }
  FaultPoint("backup");
  if (auto installed = RenameAt("install", layout.appStaged, layout.appExe); !installed) {
    // Should this fail too, the next start's repair moves the backup back.
    if (!putBack) {
      (void)RenameAt("move-back", layout.appBackup, layout.appExe);
    }
    DiscardStaged(layout);
    return installed;
  }
  FaultPoint("installed");
  if (keepPrevious) {
    return {};  // the caller's rollback needs it until the new application has started
  }
  // The previous executable may still be running; then it cannot be deleted and is moved aside,
  // for a later start to remove once it has ended.
  (void)RemoveOrMoveAside(layout.appBackup);  // should even that fail, the next update tries again
  return {};
}

// The one-file install of the exe scope: quorvel.exe swapped, and what the record says of it.
// The old record goes first, so that a crash in the swap leaves none that could vouch for a
// directory in between.
Status InstallApp(const std::string& newExe, const InstallLayout& layout,
                  const std::optional<InstalledRelease>& previous, bool keepPrevious,
                  InstalledRelease& record) {
  // As in the release scope: a release goes into a directory without quorvel.exe only when the
  // record shows that it had one; refused before anything is written.
  const bool intoMissing = previous && ListsFile(*previous, kAppExeName);
  if (!intoMissing && IsMissing(layout.appExe)) TRY(fs::Stat(layout.appExe));
  (void)fs::Remove(layout.installed);  // a record that stays matches no file
  crypto::Digest digest{};
  if (Status swapped = SwapApp(newExe, layout, intoMissing, keepPrevious, digest);
      !swapped) {
    // A swap that failed left the previous quorvel.exe in place (or its backup, which the next
    // start's repair moves back): the record of it holds again.
    if (previous) (void)WriteInstalled(layout, *previous);
    return swapped;
  }
  const fs::FileIdentity identity = TRY(fs::IdentityOf(layout.appExe));
  record.files = {{.path = std::string(kAppExeName), .sha256 = crypto::Hex(digest),
                   .identity = identity}};
  record.leftovers.clear();
  // A backup kept for the rollback is not a leftover for another start to delete.
  if (!keepPrevious && Exists(layout.appBackup)) {
    record.leftovers.push_back(BackupName(kAppExeName));
  }
  return {};
}

// Staging directories of releases installed before this one go once this one is in; those that
// cannot go yet (a file in them held open) are named in the record for the next install.
std::vector<std::string> RemoveOldStaging(const std::optional<InstalledRelease>& previous,
                                          const std::string& tag, const InstallLayout& layout) {
  std::vector<std::string> left;
  if (!previous) {
    return left;
  }
  std::vector<std::string> tags = previous->oldStaging;
  tags.push_back(previous->tag);
  for (const std::string& earlier : tags) {
    if (earlier == tag || !IsStagingName(earlier) ||
        std::ranges::find(left, earlier) != left.end()) {
      continue;
    }
    if (!fs::RemoveTree(StagingDir(layout, earlier))) {
      left.push_back(earlier);
    }
  }
  return left;
}

}  // namespace

Status HoldLock(const InstallLayout& layout, std::optional<fs::FileLock>& held) {
  if (held) {
    return {};
  }
  TRY(fs::MkdirAll(layout.updateDir));
  held = TRY(fs::LockExclusive(layout.lock, kLockWait));
  return {};
}

Repairs RepairInterrupted(const InstallLayout& layout, std::optional<fs::FileLock>& held) {
  Repairs repairs;
  repairs.transaction = RepairTransactionUnderLock(layout, held);
  repairs.swap = RepairSwap(layout, held);
  repairs.foreignRecord = RemoveLeftovers(layout, held);
  RemoveMovedAside(layout.appBackup);
  return repairs;
}

Result<std::optional<InstallJournal>> Unpack(const InstallLayout& layout,
                                             const StagedRelease& release,
                                             const std::optional<InstalledRelease>& previous,
                                             const InstallSettings& settings) {
  std::optional<InstallJournal> plan;
  if (settings.scope == InstallScope::Release) {
    plan = TRY(PlanInstall(release.archive, release.stagingDir, layout, previous,
                           settings.launcherName));
  }
  TRY(ExtractZip(release.archive, release.stagingDir));
  TRY(fs::Stat(winpath::Join({release.stagingDir, kAppExeName})));
  return plan;
}

Status Install(const InstallLayout& layout, const StagedRelease& release,
               const std::optional<InstallJournal>& plan,
               const std::optional<InstalledRelease>& previous, const InstallSettings& settings) {
  // A journal that its repair could not finish describes the files as they are: a new install
  // would lose it.
  if (HasJournal(layout)) {
    return Fail("install journal " + layout.journal +
                ": an interrupted install is not repaired yet");
  }
  InstalledRelease record{.tag = release.tag,
                          .url = release.url,
                          .etag = release.etag,
                          .lastModified = release.lastModified,
                          .archiveSHA256 = crypto::Hex(release.digest),
                          .scope = InstallScope::Exe};
  if (plan) {
    // The transaction commits the record itself.
    TRY(InstallSet(*plan, release.stagingDir, layout, record, settings.keepPrevious));
    record.oldStaging = RemoveOldStaging(previous, release.tag, layout);
    if (!record.oldStaging.empty()) {
      (void)WriteInstalled(layout, record);  // without it those directories stay for good
    }
    return {};
  }
  TRY(InstallApp(winpath::Join({release.stagingDir, kAppExeName}), layout, previous,
                 settings.keepPrevious, record));
  record.oldStaging = RemoveOldStaging(previous, release.tag, layout);
  // Without a record the next start installs once more, as a start without one does.
  (void)WriteInstalled(layout, record);
  return {};
}

void DropPrevious(const InstallLayout& layout, InstallScope scope) {
  if (scope == InstallScope::Release) {
    (void)RepairTransaction(layout);  // what stays is the next start's repair
    return;
  }
  (void)RemoveOrMoveAside(layout.appBackup);  // one that stays goes with a later update
}

Status RestorePrevious(const InstallLayout& layout, InstallScope scope) {
  if (scope == InstallScope::Release) {
    return RestorePreviousSet(layout);
  }
  TRY(fs::Stat(layout.appBackup));
  TRY(fs::Rename(layout.appBackup, layout.appExe));
  // The record named the release that is no longer installed.
  (void)fs::Remove(layout.installed);  // a stale one fails its identity check
  return {};
}

Result<fs::FileStatus> StatApp(const InstallLayout& layout) {
  Result<fs::FileStatus> status = fs::Stat(layout.appExe);
  if (status || !IsNotFound(status.error()) ||
      !(Exists(layout.appBackup) || Exists(layout.appStaged))) {
    return status;
  }
  // A start with nothing to do takes no lock, so another launcher may be between the two renames
  // of its swap right now: wait until it is done and look again.
  std::optional<fs::FileLock> held;
  (void)HoldLock(layout, held);  // when the lock cannot be had, the second look decides all the same
  return fs::Stat(layout.appExe);
}

}  // namespace quorvel::install
