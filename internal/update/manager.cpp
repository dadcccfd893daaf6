// The update check: compare the latest release's tag with the launcher's own label, stage the
// release under D\update\TAG and swap its quorvel.exe into the install directory.
#include "internal/update/manager.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/common/project_paths.h"
#include "internal/common/text.h"
#include "internal/common/winpath.h"
#include "internal/fs/fs.h"
#include "internal/fs/lock.h"
#include "internal/logger/logger.h"
#include "internal/update/extract_zip.h"
#include "internal/update/fault_points.h"
#include "internal/update/release.h"
#include "internal/update/release_check.h"

namespace quorvel::update {
namespace {

constexpr std::string_view kExeName = "quorvel.exe";

// Long enough for another launcher's download (at most 30 s per request), unpacking and copy.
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
  paths.exePath = winpath::Join({installDir, kExeName});
  paths.backup = paths.exePath + ".bak";
  paths.staged = paths.exePath + ".new";
  paths.lock = winpath::Join({installDir, "update", ".lock"});
  return paths;
}

bool Exists(const std::string& path) { return fs::Stat(path).has_value(); }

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
// something to repair.
void RepairInterruptedReplacement(std::optional<fs::FileLock>& held, const InstallPaths& paths) {
  auto needsRepair = [&] {
    return Exists(paths.staged) || (!Exists(paths.exePath) && Exists(paths.backup));
  };
  if (!needsRepair()) {
    return;
  }
  // Another launcher may be between its two renames right now; wait for it and look again. If
  // the lock cannot be had, repair anyway: a missing quorvel.exe is worse than that race.
  if (HoldLock(held, paths) && !needsRepair()) {
    return;
  }
  if (!Exists(paths.exePath) && Exists(paths.backup)) {
    (void)fs::Rename(paths.backup, paths.exePath);
  }
  (void)fs::Remove(paths.staged);
}

// Writes the whole of src to dst (created or truncated) and flushes it to the device, so that
// after a later rename dst is either absent or complete.
Status WriteDurableCopy(std::string_view src, std::string_view dst) {
  fs::File in = TRY(fs::OpenRead(src));
  fs::File out = TRY(fs::Create(dst));
  std::array<std::byte, 32 * 1024> buffer;
  for (bool first = true;; first = false) {
    const std::size_t n = TRY(fs::Read(in, buffer));
    if (n == 0) {
      break;
    }
    TRY(fs::WriteAll(out, std::span(buffer.data(), n)));
    if (first) {
      FaultPoint("staged-partly");
    }
  }
  return fs::Sync(out);
}

// The tag names the staging directory D\update\TAG, so it must be exactly one element, and
// one that Windows can hold as a name: a ':' would open an alternate data stream of "update" or
// name a drive, and the other characters here are refused by every Windows file system.
Status CheckTagIsDirectoryName(const std::string& tag) {
  const bool forbidden = std::ranges::any_of(tag, [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || std::string_view("<>:\"/\\|?*").contains(c);
  });
  if (tag == "." || tag == ".." || forbidden) {
    return Fail("release tag " + GoQuote(tag) + " is not usable as a directory name");
  }
  return {};
}

// One rename of the swap; the crash tests' build can refuse it at the named point.
Status RenameAt(const char* point, const std::string& from, const std::string& to) {
  TRY(FaultRefusal(point));
  return fs::Rename(from, to);
}

// Puts newExe in place of paths.exePath. At every moment D\quorvel.exe is the whole previous
// file or the whole new one, and is absent only between the two renames; the repair at the next
// start covers that gap.
Status ReplaceExecutable(const std::string& newExe, const InstallPaths& paths) {
  (void)fs::Remove(paths.backup);
  (void)fs::Remove(paths.staged);
  if (auto copied = WriteDurableCopy(newExe, paths.staged); !copied) {
    (void)fs::Remove(paths.staged);
    return copied;
  }
  FaultPoint("staged");
  // A missing quorvel.exe fails here: a release is never installed into a directory without one.
  if (auto moved = fs::Rename(paths.exePath, paths.backup); !moved) {
    (void)fs::Remove(paths.staged);
    return moved;
  }
  FaultPoint("backup");
  if (auto installed = RenameAt("install", paths.staged, paths.exePath); !installed) {
    (void)RenameAt("move-back", paths.backup, paths.exePath);
    (void)fs::Remove(paths.staged);
    return installed;
  }
  FaultPoint("installed");
  // The previous executable may still be running; then it cannot be deleted and stays as the
  // backup until the next update deletes it.
  (void)fs::Remove(paths.backup);
  return {};
}

// The first asset of that name with a download URL, as the release record lists them; a later
// asset of the same name is never considered.
const ReleaseAsset* FindAsset(const ReleaseInfo& release, const std::string& name) {
  for (const ReleaseAsset& asset : release.Assets) {
    if (asset.Name == name) {
      return asset.URL.empty() ? nullptr : &asset;
    }
  }
  return nullptr;
}

}  // namespace

Result<bool> CheckAndUpdateIn(const Manager& manager, std::string_view installDir) {
  const InstallPaths paths = PathsIn(installDir);
  // Held from the first write until the check returns, so that two launchers in one install
  // directory never interleave their staging and renames.
  std::optional<fs::FileLock> lock;
  RepairInterruptedReplacement(lock, paths);

  if (manager.Client == nullptr || manager.OwnerRepo.empty() || manager.AssetName.empty()) {
    return false;
  }
  const ReleaseInfo latest = TRY(LatestRelease(*manager.Client, manager.OwnerRepo));
  const std::string& tag = latest.TagName;
  if (tag.empty() || tag == manager.CurrentLabel) {
    return false;
  }

  const ReleaseAsset* chosen = FindAsset(latest, manager.AssetName);
  if (chosen == nullptr) {
    return Fail("asset " + GoQuote(manager.AssetName) + " not found in release " + tag);
  }
  const std::optional<crypto::Digest> promised = TRY(PromisedDigest(*chosen));
  const ReleaseAsset* signature = nullptr;
  if (!manager.ReleaseKeys.empty()) {
    const std::string signatureName = manager.AssetName + ".sig";
    signature = FindAsset(latest, signatureName);
    if (signature == nullptr) {
      return Fail("release " + tag + " is not signed: asset " + GoQuote(signatureName) +
                  " not found");
    }
  }
  TRY(CheckTagIsDirectoryName(tag));

  TRY(HoldLock(lock, paths));
  const std::string tmpDir = winpath::Join({installDir, "update", tag});
  TRY(fs::MkdirAll(tmpDir));
  const std::string zipPath = winpath::Join({tmpDir, manager.AssetName});
  logger::Print("update available: " + manager.CurrentLabel + " -> " + tag);

  const DownloadedAsset stored = TRY(DownloadAsset(*manager.Client, chosen->URL, zipPath));
  Status checked = promised ? CheckDigest(*chosen, *promised, stored.SHA256) : Status{};
  if (checked && signature != nullptr) {
    checked = CheckSignature(*manager.Client, *chosen, *signature, manager.ReleaseKeys,
                             stored.SHA256);
  }
  if (!checked) {
    // Nothing of a refused archive is unpacked, and it is not left where it looks downloaded.
    (void)fs::Remove(zipPath);  // a leftover is overwritten by the next attempt
    return std::unexpected(std::move(checked).error());
  }
  TRY(ExtractZip(zipPath, tmpDir));

  const std::string newExe = winpath::Join({tmpDir, kExeName});
  TRY(fs::Stat(newExe));
  TRY(ReplaceExecutable(newExe, paths));
  return true;
}

Result<bool> CheckAndUpdate(const Manager& manager) {
  return CheckAndUpdateIn(manager, common::RootDir());
}

}  // namespace quorvel::update
