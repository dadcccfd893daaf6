// The update manager: checks for a newer release and swaps it into the install directory.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "internal/buildinfo/buildinfo.h"
#include "internal/common/error.h"
#include "internal/fs/fs.h"
#include "internal/fs/lock.h"
#include "internal/install/layout.h"
#include "internal/update/release.h"
#include "internal/update/version_order.h"

namespace quorvel::update {

using install::InstallScope;
using install::kAppExeName;

struct Manager {
  const ::quorvel::update::Client* Client = nullptr;
  std::string OwnerRepo;
  std::string AssetName;
  std::string CurrentLabel;
  // The keys whose signature a release needs (base64 DER SubjectPublicKeyInfo of ECDSA P-256
  // keys); empty: releases need no signature.
  std::span<const std::string_view> releaseKeys;
  InstallScope scope = InstallScope::Exe;
  // Which release tag is an update (QUORVEL_VERSION_ORDER).
  VersionOrder order = VersionOrder::Any;
  // The release is the highest version of the release list's first page, pre-releases included,
  // instead of the server's latest (QUORVEL_CHANNEL=prerelease).
  bool prereleaseChannel = false;
  // With releaseKeys: only an archive whose signed statement names its release tag installs, and
  // with order SemVer no release below the highest version ever installed here does
  // (QUORVEL_REQUIRE_TAG_SIGNATURE).
  bool requireTagSignature = false;
  // Keep the previous release after an install, should the new application not start (health.h):
  // install::InstallSettings::keepPrevious. The caller drops or restores it
  // (install::DropPrevious, RollBack).
  bool keepPrevious = false;
  // The running launcher's file name at the top of D, which a release-scope install never
  // removes, even when a release lacks it; empty: the running executable's own name.
  std::string launcherName;
};

// True when a new quorvel.exe was installed, false when there was nothing to do, or an error.
// Asks RootDir for the install directory. Before anything else it repairs an install directory
// that an interrupted replacement left without quorvel.exe (the backup is moved back; only when
// quorvel.exe is not found, not when its status cannot be read) and removes a leftover
// quorvel.exe.new; a repair that fails is logged as "repair failed: REASON" and the check goes
// on. It writes nothing when there is nothing to repair or install.
// Before anything is unpacked the downloaded archive must match the "sha256:" digest the release
// names for it, and, with releaseKeys, the signature asset (the archive's name with ".sig") must
// verify with one of them; a release without that asset is refused before anything is written.
// A refused archive is removed, so that no step after the download runs on it.
// From the moment it decides to write, it holds the install directory's lock (update\.lock),
// waiting up to a minute for another launcher that holds it; the lock is left in lock, so that the
// caller may keep it while it needs what keepPrevious kept. What it decides on (the installed-release
// record, the download record, the staging directory) is read once the lock is held, so a start
// that waited for another's install finds that install done. The installed release is up to date
// only while the digest the release names for the asset, if any, is the recorded archive's.
// Paths of the records are proved (path_guard.h) before anything is removed or renamed by them:
// a record that fails is not acted on and logged once as "installed-release record PATH is not
// the launcher's own: REASON; it is ignored".
[[nodiscard]] Result<bool> CheckAndUpdate(const Manager& manager,
                                          std::optional<fs::FileLock>& lock);

// CheckAndUpdate on the given install directory instead of RootDir's.
[[nodiscard]] Result<bool> CheckAndUpdateIn(const Manager& manager, std::string_view installDir,
                                            std::optional<fs::FileLock>& lock);
// The same, releasing the lock before it returns.
[[nodiscard]] Result<bool> CheckAndUpdateIn(const Manager& manager, std::string_view installDir);


}  // namespace quorvel::update
