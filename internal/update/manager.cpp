// The update check: compare the latest release's tag with the launcher's own label, stage the
// release under D\update\TAG and swap its quorvel.exe into the install directory.
#include "internal/update/manager.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/common/project_paths.h"
#include "internal/common/system_error.h"
#include "internal/common/text.h"
#include "internal/common/utf.h"
#include "internal/common/winpath.h"
#include "internal/fs/fs.h"
#include "internal/fs/lock.h"
#include "internal/crypto/sha256.h"
#include "internal/logger/logger.h"
#include "internal/install/copy_file.h"
#include "internal/update/download.h"
#include "internal/update/download_record.h"
#include "internal/install/extract_zip.h"
#include "internal/install/fault_points.h"
#include "internal/update/health.h"
#include "internal/update/highest_version.h"
#include "internal/install/install_record.h"
#include "internal/install/install_transaction.h"
#include "internal/install/leftovers.h"
#include "internal/install/path_guard.h"
#include "internal/update/release.h"
#include "internal/update/release_check.h"
#include "internal/update/version_order.h"

namespace quorvel::update {

using namespace ::quorvel::install;  // the install directory's room
namespace {

// Long enough for another launcher's download (each request ends within its 30 s limit, however
// slowly the server sends), unpacking and copy. A holder that also fetches a signature as slowly
// can outlast it; this start's update is then skipped and the installed application starts.
constexpr std::chrono::milliseconds kLockWait = std::chrono::seconds(60);

// The files of one install directory that the replacement touches. The backup and the staged copy
// are the installed path with a suffix appended, so they always lie beside it.
struct InstallPaths {
  std::string exePath;  // D\quorvel.exe
  std::string backup;   // D\quorvel.exe.bak: the previous executable while the new one goes in
  std::string staged;   // D\quorvel.exe.new: the new executable, written whole before any rename
  std::string lock;     // D\update\.lock
};

InstallPaths PathsIn(std::string_view installDir) {
  InstallPaths paths;
  paths.exePath = winpath::Join({installDir, kAppExeName});
  paths.backup = paths.exePath + ".bak";
  paths.staged = paths.exePath + ".new";
  paths.lock = winpath::Join({installDir, "update", ".lock"});
  return paths;
}

using fs::Exists;
using fs::IsMissing;

// What an interrupted replacement leaves: a staged copy, or a backup with no quorvel.exe.
bool IsInterrupted(const InstallPaths& paths) {
  return Exists(paths.staged) || (IsMissing(paths.exePath) && Exists(paths.backup));
}

// Takes the install directory's lock once per check; later calls keep the one already held.
Status HoldLock(std::optional<fs::FileLock>& held, const InstallPaths& paths) {
  if (held) {
    return {};
  }
  TRY(fs::MkdirAll(winpath::Dir(paths.lock)));
  held = TRY(fs::LockExclusive(paths.lock, kLockWait));
  return {};
}

// A replacement that was cut short (crash, power cut, killed process) can leave the previous
// executable under the backup name with nothing at D\quorvel.exe, and a staged copy that may be
// incomplete. Put the backup back and drop the staged copy; the staged copy is never installed
// here, since it may be a torn write. Looks first and writes (and locks) only when there is
// something to repair. Goes as far as it can and returns the first step that failed.
Status RepairInterruptedReplacement(std::optional<fs::FileLock>& held, const InstallPaths& paths) {
  if (!IsInterrupted(paths)) {
    return {};
  }
  // Another launcher may be between its two renames right now; wait for it and look again. If
  // the lock cannot be had, repair anyway: a missing quorvel.exe is worse than that race.
  if (HoldLock(held, paths) && !IsInterrupted(paths)) {
    return {};
  }
  Status repaired;
  if (IsMissing(paths.exePath) && Exists(paths.backup)) {
    repaired = fs::Rename(paths.backup, paths.exePath);
  }
  if (Exists(paths.staged)) {
    if (Status removed = fs::Remove(paths.staged); !removed && repaired) {
      repaired = std::move(removed);
    }
  }
  return repaired;
}

// The tag names the staging directory D\update\TAG, so it must be exactly one element, and
// one that Windows can hold as a name: a ':' would open an alternate data stream of "update" or
// name a drive, and the other characters here are refused by every Windows file system. A leading
// "." is refused too: the launcher's own records lie there under such names, and no git tag (so
// no Gitea tag) begins with one.
Status CheckTagIsDirectoryName(const std::string& tag) {
  if (!IsStagingName(tag)) {
    return Fail("release tag " + GoQuote(tag) + " is not usable as a directory name");
  }
  return {};
}

// One rename of the swap; the crash tests' build can refuse it at the named point.
Status RenameAt(const char* point, const std::string& from, const std::string& to) {
  TRY(FaultRefusal(point));
  return fs::Rename(from, to);
}

// After a failed step of the replacement: the error returned is that step's, and a staged copy
// that cannot be removed now goes at the next start's repair.
void DiscardStaged(const InstallPaths& paths) { (void)fs::Remove(paths.staged); }

// Puts newExe in place of paths.exePath, and gives the SHA-256 of what it put there in digest.
// At every moment D\quorvel.exe is the whole previous file or the whole new one, and is absent
// only between the two renames; the repair at the next start covers that gap. intoMissing: the
// installed-release record shows that this directory had a quorvel.exe, so a missing one is put
// back instead of refused.
Status ReplaceExecutable(const std::string& newExe, const InstallPaths& paths, bool intoMissing,
                         bool keepBackup, crypto::Digest& digest) {
  // Leftovers of an earlier attempt. A backup whose program still runs is moved aside; one that
  // cannot go at all makes the step that needs its name fail with its own error.
  (void)RemoveOrMoveAside(paths.backup);
  (void)fs::Remove(paths.staged);
  const CopyOptions durable{
      .sync = true, .partlyWrittenPoint = "staged-partly", .digest = &digest};
  if (auto copied = CopyFile(newExe, paths.staged, durable); !copied) {
    DiscardStaged(paths);
    return copied;
  }
  FaultPoint("staged");
  const bool putBack = intoMissing && IsMissing(paths.exePath);
  // Without a record, a missing quorvel.exe fails here: a release is never installed into a
  // directory without one.
  if (!putBack) {
    if (auto moved = fs::Rename(paths.exePath, paths.backup); !moved) {
      DiscardStaged(paths);
      return moved;
    }
  }
  FaultPoint("backup");
  if (auto installed = RenameAt("install", paths.staged, paths.exePath); !installed) {
    // Should this fail too, the next start's repair moves the backup back.
    if (!putBack) {
      (void)RenameAt("move-back", paths.backup, paths.exePath);
    }
    DiscardStaged(paths);
    return installed;
  }
  FaultPoint("installed");
  if (keepBackup) {
    return {};  // the caller's rollback needs it until the new application has started
  }
  // The previous executable may still be running; then it cannot be deleted and is moved aside,
  // for a later start to remove once it has ended.
  (void)RemoveOrMoveAside(paths.backup);  // should even that fail, the next update tries again
  return {};
}

// The one-file install of the exe scope: quorvel.exe replaced, and what the record says of it.
// The old record goes first, so that a crash in the swap leaves none that could vouch for a
// directory in between.
Status InstallExecutable(const std::string& newExe, const InstallPaths& paths,
                         std::string_view installDir, const std::optional<InstalledRelease>& old,
                         bool keepBackup, InstalledRelease& record) {
  (void)fs::Remove(InstalledRecordPath(installDir));  // a record that stays matches no file
  crypto::Digest digest{};
  TRY(ReplaceExecutable(newExe, paths, old && ListsFile(*old, kAppExeName), keepBackup, digest));
  const fs::FileIdentity identity = TRY(fs::IdentityOf(paths.exePath));
  record.files = {{.path = std::string(kAppExeName), .sha256 = crypto::Hex(digest),
                   .identity = identity}};
  record.leftovers.clear();
  // A backup kept for the rollback is not a leftover for another start to delete.
  if (!keepBackup && Exists(paths.backup)) {
    record.leftovers.push_back(std::string(kAppExeName) + ".bak");
  }
  return {};
}

// Whether the release installed in D is the latest one, by what its record proves: the same tag
// from the same asset URL, installed in this scope, with validators a conditional request can
// carry, the archive the release names by its digest (when it names one), every installed file
// of its recorded identity, and the staging directory there for a body the server may still send.
bool IsUpToDate(const InstalledRelease& record, const std::string& tag, const std::string& url,
                const std::optional<crypto::Digest>& promised, InstallScope scope,
                std::string_view installDir, const std::string& tmpDir) {
  const std::string_view scopeName = scope == InstallScope::Release ? "release" : "exe";
  return record.tag == tag && record.url == url && record.scope == scopeName &&
         (!record.etag.empty() || !record.lastModified.empty()) &&
         (!promised || crypto::Hex(*promised) == record.archiveSHA256) &&
         FilesIntact(record, installDir) && fs::Stat(tmpDir).value_or(fs::FileStatus{}).isDirectory;
}

// The one line of a record whose paths the launcher cannot prove its own.
void LogForeignRecord(std::string_view installDir, const Error& why) {
  logger::Print(ForeignFileMessage("installed-release record", InstalledRecordPath(installDir),
                                   why.message, "it is ignored"));
}

// The conditional request of an up-to-date start, built on the record's validators; the staging
// file is not read.
HeldCopy HeldFromInstalled(const InstalledRelease& record) {
  return HeldCopy{.kind = HeldCopy::Kind::Whole, .etag = record.etag,
                  .lastModified = record.etag.empty() ? record.lastModified : ""};
}

// Backups that an earlier install could not delete (a program still running then) go as soon as
// they can; one still held stays for the next start. Looks first and locks only when there is one,
// then decides on the record as it is under the lock. A backup whose installed file is missing is
// no leftover: the repair puts it back. Only a leftover the record proves its own goes; true
// when the record was logged as not the launcher's own.
bool RemoveLeftovers(std::optional<fs::FileLock>& held, const InstallPaths& paths,
                     std::string_view installDir) {
  auto present = [&](const InstalledRelease& record, const std::string& leftover) {
    const std::string original = leftover.substr(0, leftover.size() - 4);
    return leftover.ends_with(".bak") && Exists(winpath::Join({installDir, leftover})) &&
           !HasJournal(installDir) &&
           !(ListsFile(record, original) && IsMissing(winpath::Join({installDir, original})));
  };
  const std::optional<InstalledRelease> peeked = ReadInstalled(installDir);
  if (!peeked || std::ranges::none_of(peeked->leftovers, [&](const std::string& leftover) {
        return present(*peeked, leftover);
      })) {
    return false;
  }
  if (!HoldLock(held, paths)) return false;
  const std::optional<InstalledRelease> record = ReadInstalled(installDir);
  if (!record) return false;
  for (const std::string& leftover : record->leftovers) {
    if (!present(*record, leftover)) continue;
    Status proved = IsLeftoverOfListed(*record, leftover)
                        ? ProveInD(installDir, leftover)
                        : Fail("leftover " + GoQuote(leftover) + " is no backup of a file it lists");
    if (!proved) {
      LogForeignRecord(installDir, proved.error());
      return true;
    }
    (void)fs::RemoveNow(winpath::Join({installDir, leftover}));  // still running: a later start
  }
  return false;
}

// An install of the release scope that was cut short: completed or put back before anything
// else, under the lock, since another launcher may be in the middle of one right now.
Status RepairInterruptedSet(std::optional<fs::FileLock>& held, const InstallPaths& paths,
                            std::string_view installDir) {
  if (!HasJournal(installDir)) {
    return {};
  }
  if (HoldLock(held, paths) && !HasJournal(installDir)) {
    return {};
  }
  return RepairInterruptedInstall(installDir);
}

// Staging directories of releases installed before this one go once this one is in; those that
// cannot go yet (a file in them held open) are named in the record for the next install.
std::vector<std::string> RemoveOldStaging(const std::optional<InstalledRelease>& old,
                                          const std::string& tag, std::string_view installDir) {
  std::vector<std::string> left;
  if (!old) {
    return left;
  }
  std::vector<std::string> tags = old->oldStaging;
  tags.push_back(old->tag);
  for (const std::string& earlier : tags) {
    if (earlier == tag || !IsStagingName(earlier) ||
        std::ranges::find(left, earlier) != left.end()) {
      continue;
    }
    if (!fs::RemoveTree(winpath::Join({installDir, "update", earlier}))) {
      left.push_back(earlier);
    }
  }
  return left;
}

}  // namespace

Result<bool> CheckAndUpdateIn(const Manager& manager, std::string_view installDir) {
  std::optional<fs::FileLock> lock;
  return CheckAndUpdateIn(manager, installDir, lock);
}

Result<bool> CheckAndUpdateIn(const Manager& manager, std::string_view installDir,
                              std::optional<fs::FileLock>& lock) {
  const InstallPaths paths = PathsIn(installDir);
  // Held from the first write until the check returns (or longer, by the caller), so that two
  // launchers in one install directory never interleave their staging and renames.
  if (const Status repaired = RepairInterruptedSet(lock, paths, installDir); !repaired) {
    logger::Print("repair failed: " + repaired.error().message);
  }
  if (const Status repaired = RepairInterruptedReplacement(lock, paths); !repaired) {
    logger::Print("repair failed: " + repaired.error().message);
  }
  // One line for a foreign record, however many of its paths this start would act on.
  const bool foreignLogged = RemoveLeftovers(lock, paths, installDir);
  RemoveMovedAside(paths.backup);

  if (manager.Client == nullptr || manager.OwnerRepo.empty() || manager.AssetName.empty()) {
    return false;
  }
  // Only the assets looked at below are kept from the answer, however many it lists.
  std::string statementName = manager.AssetName;  // appended: GCC 12 warns of + (-Wrestrict)
  statementName += kStatementSignatureSuffix;
  const std::string kept[] = {manager.AssetName, manager.AssetName + ".sig", statementName};
  const ReleaseInfo latest = TRY(manager.prereleaseChannel
                                     ? HighestRelease(*manager.Client, manager.OwnerRepo, kept)
                                     : LatestRelease(*manager.Client, manager.OwnerRepo, kept));
  const std::string& tag = latest.TagName;
  if (tag.empty() || tag == manager.CurrentLabel) {
    return false;
  }
  // A first look without the lock, so that a start with nothing to do writes nothing; every
  // decision below is taken again on what is read once the lock is held.
  const std::optional<InstalledRelease> peeked = ReadInstalled(installDir);
  if (!TRY(GoesOn(manager.order, manager.CurrentLabel, peeked ? &peeked->tag : nullptr, tag))) {
    return false;
  }
  // With the statement binding each archive to its tag, the tag is the release's version, and a
  // server can offer an old release only as what it was: below the highest one installed here.
  const bool keepsHighest = manager.order == VersionOrder::SemVer &&
                            manager.requireTagSignature && !manager.releaseKeys.empty();
  const std::string highestPath = HighestVersionPath(installDir);
  if (keepsHighest) {
    TRY(CheckNotBelowHighest(highestPath, tag));
  }

  const ReleaseAsset* chosen = FindAsset(latest, manager.AssetName);
  if (chosen == nullptr) {
    return Fail("asset " + GoQuote(manager.AssetName) + " not found in release " + tag);
  }
  const std::optional<crypto::Digest> promised = TRY(PromisedDigest(*chosen));
  std::optional<RequiredSignature> signature;
  if (!manager.releaseKeys.empty()) {
    signature = TRY(ChooseSignature(latest, manager.AssetName, manager.requireTagSignature));
  }
  TRY(CheckTagIsDirectoryName(tag));

  const std::string tmpDir = winpath::Join({installDir, "update", tag});
  const std::string zipPath = winpath::Join({tmpDir, manager.AssetName});
  const std::string recordPath = RecordPath(installDir);
  const bool seemsUpToDate =
      peeked && IsUpToDate(*peeked, tag, chosen->URL, promised, manager.scope, installDir, tmpDir);
  // Before anything is downloaded: a directory the user may not write (a per-machine install)
  // can never be updated by this start. An up-to-date start writes nothing and needs no probe.
  if (!seemsUpToDate) {
    TRY(CheckInstallDirWritable(installDir));
  }
  // The lock file is there already for an up-to-date start: taking the lock writes nothing.
  TRY(HoldLock(lock, paths));
  // Another launcher may have installed while this one waited for the lock.
  std::optional<InstalledRelease> installed = ReadInstalled(installDir);
  if (!TRY(GoesOn(manager.order, manager.CurrentLabel, installed ? &installed->tag : nullptr,
                  tag))) {
    return false;
  }
  if (keepsHighest) {
    TRY(CheckNotBelowHighest(highestPath, tag));
  }
  // A release that did not start here, named by its digest: refused without a download (its
  // staging folder went with its rollback).
  if (promised) {
    TRY(RefuseFailedRelease(installDir, tag, chosen->URL, *promised));
  }
  Transfer transfer;
  if (installed && IsUpToDate(*installed, tag, chosen->URL, promised, manager.scope, installDir,
                              tmpDir)) {
    const Status downloaded = DownloadOntoInstalled(*manager.Client, chosen->URL, zipPath,
                                                    recordPath, HeldFromInstalled(*installed),
                                                    transfer);
    if (downloaded && transfer.notModified) {
      return false;
    }
    // The asset was published again under the same tag: installed as any new release is.
    if (seemsUpToDate) {
      TRY(CheckInstallDirWritable(installDir));
    }
    logger::Print("update available: " + manager.CurrentLabel + " -> " + tag);
    TRY(downloaded);
  } else {
    if (seemsUpToDate) {
      TRY(CheckInstallDirWritable(installDir));
    }
    TRY(fs::MkdirAll(tmpDir));
    logger::Print("update available: " + manager.CurrentLabel + " -> " + tag);
    // A staging file kept whole from an earlier download that is not the archive the release
    // names now is not built on: the server's validators may not have changed with it.
    if (const std::optional<DownloadRecord> held = ReadRecord(recordPath);
        promised && held && held->whole && held->sha256 != crypto::Hex(*promised)) {
      (void)fs::Remove(recordPath);
    }
    // The download request is made on every start; what the staging file already holds decides
    // only how much of the body the server has to send.
    TRY(DownloadOntoRecord(*manager.Client, chosen->URL, zipPath, recordPath, transfer));
  }
  // The digest covers the whole archive, whether it came whole, was resumed or was kept by a 304.
  const crypto::Digest& digest = *transfer.digest;
  // A release whose application did not start here is not installed again as it is.
  TRY(RefuseFailedRelease(installDir, tag, chosen->URL, digest));
  Status checked = promised ? CheckDigest(*chosen, *promised, digest) : Status{};
  if (checked && signature) {
    checked = CheckChosenSignature(*manager.Client, latest, *chosen, *signature,
                                   manager.releaseKeys, digest);
  }
  if (!checked) {
    // Nothing of a refused archive is unpacked, and it is not left where it looks downloaded.
    (void)fs::Remove(zipPath);  // a leftover is overwritten by the next attempt
    return std::unexpected(std::move(checked).error());
  }
  // The whole release is checked against what it would touch in D before anything is unpacked.
  // A record whose paths are not proved the launcher's own is none: nothing it names is removed.
  if (installed) {
    if (const Status proved = ProveRecord(installDir, *installed); !proved) {
      if (!foreignLogged) LogForeignRecord(installDir, proved.error());
      installed.reset();
    }
  }
  std::optional<InstallJournal> plan;
  if (manager.scope == InstallScope::Release) {
    std::string launcherName = manager.launcherName;
    if (launcherName.empty()) {
      launcherName = winpath::Base(Utf16ToUtf8(ExecutablePath().value_or(u"")));
    }
    plan = TRY(PlanInstall(zipPath, tmpDir, installDir, installed, launcherName));
  }
  TRY(ExtractZip(zipPath, tmpDir));
  // Only an archive that unpacked without error is offered for a 304 later.
  RecordWholeArchive(recordPath, chosen->URL, zipPath, transfer);

  const std::string newExe = winpath::Join({tmpDir, kAppExeName});
  TRY(fs::Stat(newExe));
  // Validators that would not show a later change are not kept: the next start installs again.
  const bool settled = transfer.settled;
  InstalledRelease record{.tag = tag,
                          .url = chosen->URL,
                          .etag = settled ? transfer.etag : "",
                          .lastModified = settled ? transfer.lastModified : "",
                          .archiveSHA256 = crypto::Hex(digest),
                          .scope = "exe"};
  // A journal that its repair could not finish describes the files as they are: a new install
  // would lose it.
  if (HasJournal(installDir)) {
    return Fail("install journal " + JournalPath(installDir) +
                ": an interrupted install is not repaired yet");
  }
  if (keepsHighest) {
    // Before the swap: a failed install leaves the record at a version that may install again.
    TRY(RaiseHighestVersion(highestPath, tag));
  }
  if (plan) {
    // The transaction commits the record itself.
    TRY(InstallSet(*plan, tmpDir, installDir, record, manager.keepBackup));
    record.oldStaging = RemoveOldStaging(installed, tag, installDir);
    if (!record.oldStaging.empty()) {
      (void)WriteInstalled(installDir, record);  // without it those directories stay for good
    }
  } else {
    TRY(InstallExecutable(newExe, paths, installDir, installed, manager.keepBackup, record));
    record.oldStaging = RemoveOldStaging(installed, tag, installDir);
    // Without a record the next start installs once more, as a start without one does.
    (void)WriteInstalled(installDir, record);
  }
  logger::Print("update installed: " + tag);
  return true;
}

Result<bool> CheckAndUpdate(const Manager& manager, std::optional<fs::FileLock>& lock) {
  return CheckAndUpdateIn(manager, RootDir(), lock);
}

Result<fs::FileStatus> StatExecutableIn(std::string_view installDir) {
  const InstallPaths paths = PathsIn(installDir);
  Result<fs::FileStatus> status = fs::Stat(paths.exePath);
  if (status || !IsNotFound(status.error()) || !(Exists(paths.backup) || Exists(paths.staged))) {
    return status;
  }
  // A start with nothing to do takes no lock, so another launcher may be between the two renames
  // of its replacement right now: wait until it is done and look again.
  std::optional<fs::FileLock> held;
  (void)HoldLock(held, paths);  // when the lock cannot be had, the second look decides all the same
  return fs::Stat(paths.exePath);
}

}  // namespace quorvel::update
