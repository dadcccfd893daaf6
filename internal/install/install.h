// The install room's contract: a verified staged release goes in, an installed D comes out, or
// the previous one stays. Also what every start does in D before it asks for a release (the
// repair of an interrupted install, leftovers), the install directory's lock, and the previous
// release kept for a rollback until the new application has started.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "internal/common/error.h"
#include "internal/crypto/sha256.h"
#include "internal/fs/fs.h"
#include "internal/fs/lock.h"
#include "internal/install/install_record.h"
#include "internal/install/install_transaction.h"
#include "internal/install/layout.h"

namespace quorvel::install {

// How long a start waits for another launcher that holds the install directory's lock: long
// enough for that one's download (each request ends within its 30 s limit), unpacking and copy.
inline constexpr std::chrono::milliseconds kLockWait = std::chrono::seconds(60);

// Takes D's lock (layout.lock, its folder made when missing), waiting up to kLockWait; a lock
// already in held is kept.
[[nodiscard]] Status HoldLock(const InstallLayout& layout, std::optional<fs::FileLock>& held);

// What a start found to repair in D before anything else; each failure is logged by the caller
// as "repair failed: REASON", and foreignRecord as the record's one line.
struct Repairs {
  Status transaction;  // an interrupted release-scope transaction completed or undone
  Status swap;         // an interrupted swap of quorvel.exe: the backup moved back
  std::optional<Error> foreignRecord;  // the record named a leftover it could not prove its own
};

// Finishes what an interrupted install left (the journal, a swap of quorvel.exe cut short:
// the backup moved back when quorvel.exe is not found, a staged copy removed), then removes the
// backups the record lists as leftovers that can go now, and moved-aside copies of quorvel.exe.
// Looks first and writes (and locks) only when there is something to do.
[[nodiscard]] Repairs RepairInterrupted(const InstallLayout& layout,
                                        std::optional<fs::FileLock>& held);

// A release downloaded and verified (digest, signatures, version order), staged in D\update\TAG.
struct StagedRelease {
  std::string tag;
  std::string url;           // the asset URL the archive came from
  std::string etag;          // validators to record: empty when they would not show a change
  std::string lastModified;
  std::string stagingDir;    // D\update\TAG
  std::string archive;       // D\update\TAG\ASSET
  crypto::Digest digest{};   // the archive's SHA-256
};

struct InstallSettings {
  InstallScope scope = InstallScope::Exe;
  // Keep the previous release until the caller drops or restores it (DropPrevious,
  // RestorePrevious): quorvel.exe.bak in the exe scope, the open transaction in the release scope.
  bool keepPrevious = false;
  // The running launcher's file at the top of D: never removed by a release that lacks it.
  std::string launcherName;
};

// The first half of an install: in the release scope the plan, checked against D before anything
// is unpacked (PlanInstall), then the archive unpacked into its staging directory, and its
// quorvel.exe there. previous: the installed-release record as proved (ProveRecord), or none.
[[nodiscard]] Result<std::optional<InstallJournal>> Unpack(
    const InstallLayout& layout, const StagedRelease& release,
    const std::optional<InstalledRelease>& previous, const InstallSettings& settings);

// The second half: quorvel.exe swapped (exe scope) or the planned transaction run (release
// scope), the record of the release written, and the staging directories of earlier releases
// removed. Refused while a journal that its repair could not finish is there.
[[nodiscard]] Status Install(const InstallLayout& layout, const StagedRelease& release,
                             const std::optional<InstallJournal>& plan,
                             const std::optional<InstalledRelease>& previous,
                             const InstallSettings& settings);

// The new application passed its first start: what keepPrevious kept goes (the backup, or a
// running one moved aside; the transaction completed). The caller holds the lock.
void DropPrevious(const InstallLayout& layout, InstallScope scope);

// The new application did not start: the kept previous quorvel.exe is renamed back over the new
// one (the record removed), or the whole previous release and its record come back. Fails,
// changing nothing, when nothing is kept, or with the rename's error. The caller holds the lock.
[[nodiscard]] Status RestorePrevious(const InstallLayout& layout, InstallScope scope);

// The status of D\quorvel.exe, for the start. When it is not found while a backup or staged copy
// lies beside it, another launcher may be between the two renames of its swap: then waits for
// the lock (as long as an update waits) and looks once more. The error is that of the last look.
[[nodiscard]] Result<fs::FileStatus> StatApp(const InstallLayout& layout);

}  // namespace quorvel::install
