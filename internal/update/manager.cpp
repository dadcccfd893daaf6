// The update check, as one sequence: ask for the release and choose it; decide, under the install
// directory's lock, whether it is installed already; download and verify it; hand it to the
// install room (internal/install), which alone writes D.
#include "internal/update/manager.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/common/project_paths.h"
#include "internal/common/text.h"
#include "internal/common/utf.h"
#include "internal/common/winpath.h"
#include "internal/crypto/sha256.h"
#include "internal/fs/fs.h"
#include "internal/install/install.h"
#include "internal/install/leftovers.h"
#include "internal/install/path_guard.h"
#include "internal/logger/logger.h"
#include "internal/update/download.h"
#include "internal/update/download_record.h"
#include "internal/update/health.h"
#include "internal/update/highest_version.h"
#include "internal/update/release.h"
#include "internal/update/release_check.h"
#include "internal/update/version_order.h"

namespace quorvel::update {
namespace {

using install::InstalledRelease;
using install::InstallLayout;

// The release the server offers, chosen and checked as far as that needs no download.
struct Offer {
  ReleaseInfo release;
  const ReleaseAsset* asset = nullptr;
  std::optional<crypto::Digest> promised;  // the digest the release names for the asset
  std::optional<RequiredSignature> signature;
  std::string stagingDir;  // D\update\TAG
  std::string archive;     // D\update\TAG\ASSET
  // The installed-release record as a first look without the lock found it.
  std::optional<InstalledRelease> peeked;
};

// The tag names the staging directory D\update\TAG, so it must be exactly one element, and
// one that Windows can hold as a name: a ':' would open an alternate data stream of "update" or
// name a drive, and the other characters here are refused by every Windows file system. A leading
// "." is refused too: the launcher's own records lie there under such names, and no git tag (so
// no Gitea tag) begins with one.
Status CheckTagIsDirectoryName(const std::string& tag) {
  if (!install::IsStagingName(tag)) {
    return Fail("release tag " + GoQuote(tag) + " is not usable as a directory name");
  }
  return {};
}

// With the statement binding each archive to its tag, the tag is the release's version, and a
// server can offer an old release only as what it was: below the highest one installed here.
bool KeepsHighest(const Manager& manager) {
  return manager.order == VersionOrder::SemVer && manager.requireTagSignature &&
         !manager.releaseKeys.empty();
}

// Whether the tag may be installed over what D holds: the version order against the label and
// the installed tag, and with the signed statement the highest version installed here.
Result<bool> MayInstall(const Manager& manager, const InstallLayout& layout,
                        const std::optional<InstalledRelease>& installed, const std::string& tag) {
  if (!TRY(GoesOn(manager.order, manager.CurrentLabel, installed ? &installed->tag : nullptr,
                  tag))) {
    return false;
  }
  if (KeepsHighest(manager)) {
    TRY(CheckNotBelowHighest(layout.highest, tag));
  }
  return true;
}

// The latest release, when it is one to install: its tag differs from the label and may go over
// what D holds (by a first look without the lock), and its asset is there. Nothing: nothing to do.
Result<std::optional<Offer>> FindOffer(const Manager& manager, const InstallLayout& layout) {
  // Only the assets looked at below are kept from the answer, however many it lists.
  std::string statement = manager.AssetName;
  statement.append(kStatementSignatureSuffix);  // not +: GCC 12 warns of it here (-Wrestrict)
  const std::string kept[] = {manager.AssetName, manager.AssetName + ".sig", statement};
  Offer offer;
  offer.release = TRY(manager.prereleaseChannel
                          ? HighestRelease(*manager.Client, manager.OwnerRepo, kept)
                          : LatestRelease(*manager.Client, manager.OwnerRepo, kept));
  const std::string& tag = offer.release.TagName;
  if (tag.empty() || tag == manager.CurrentLabel) {
    return std::nullopt;
  }
  offer.peeked = install::ReadInstalled(layout);
  if (!TRY(MayInstall(manager, layout, offer.peeked, tag))) {
    return std::nullopt;
  }
  offer.asset = FindAsset(offer.release, manager.AssetName);
  if (offer.asset == nullptr) {
    return Fail("asset " + GoQuote(manager.AssetName) + " not found in release " + tag);
  }
  offer.promised = TRY(PromisedDigest(*offer.asset));
  if (!manager.releaseKeys.empty()) {
    offer.signature =
        TRY(ChooseSignature(offer.release, manager.AssetName, manager.requireTagSignature));
  }
  TRY(CheckTagIsDirectoryName(tag));
  offer.stagingDir = install::StagingDir(layout, tag);
  offer.archive = install::StagedArchive(layout, tag, manager.AssetName);
  return offer;
}

// Whether the release installed in D is the one offered, by what its record proves: the same tag
// from the same asset URL, installed in this scope, with validators a conditional request can
// carry, the archive the release names by its digest (when it names one), every installed file
// of its recorded identity, and the staging directory there for a body the server may still send.
bool IsUpToDate(const InstalledRelease& record, const Offer& offer, InstallScope scope,
                const InstallLayout& layout) {
  return record.tag == offer.release.TagName && record.url == offer.asset->URL &&
         record.scope == scope &&
         (!record.etag.empty() || !record.lastModified.empty()) &&
         (!offer.promised || crypto::Hex(*offer.promised) == record.archiveSHA256) &&
         install::FilesIntact(record, layout) &&
         fs::Stat(offer.stagingDir).value_or(fs::FileStatus{}).isDirectory;
}

// The conditional request of an up-to-date start, built on the record's validators; the staging
// file is not read.
HeldCopy HeldFromInstalled(const InstalledRelease& record) {
  return HeldCopy{.kind = HeldCopy::Kind::Whole, .etag = record.etag,
                  .lastModified = record.etag.empty() ? record.lastModified : ""};
}

void LogAvailable(const Manager& manager, const Offer& offer) {
  logger::Print("update available: " + manager.CurrentLabel + " -> " + offer.release.TagName);
}

// The archive of the offer in its staging file: asked for with the installed release's validators
// when that release is the one offered (true on a 304: it is installed already, and nothing is
// written), or building on what the staging file holds. Logs "update available" once a body is
// coming.
Result<bool> Download(const Manager& manager, const InstallLayout& layout, const Offer& offer,
                const std::optional<InstalledRelease>& installed, bool probed,
                Transfer& transfer) {
  const std::string& url = offer.asset->URL;
  if (installed && IsUpToDate(*installed, offer, manager.scope, layout)) {
    const Status downloaded = DownloadOntoInstalled(*manager.Client, url, offer.archive,
                                                    layout.download,
                                                    HeldFromInstalled(*installed), transfer);
    if (downloaded && transfer.notModified) {
      return true;
    }
    // The asset was published again under the same tag: installed as any new release is.
    if (!probed) TRY(install::CheckInstallDirWritable(layout.dir));
    LogAvailable(manager, offer);
    TRY(downloaded);
    return false;
  }
  if (!probed) TRY(install::CheckInstallDirWritable(layout.dir));
  TRY(fs::MkdirAll(offer.stagingDir));
  LogAvailable(manager, offer);
  // A staging file kept whole from an earlier download that is not the archive the release
  // names now is not built on: the server's validators may not have changed with it.
  if (const std::optional<DownloadRecord> held = ReadDownloadRecord(layout.download);
      offer.promised && held && held->whole && held->sha256 != crypto::Hex(*offer.promised)) {
    (void)fs::Remove(layout.download);
  }
  // The download request is made on every start; what the staging file already holds decides
  // only how much of the body the server has to send.
  TRY(DownloadOntoRecord(*manager.Client, url, offer.archive, layout.download, transfer));
  return false;
}

// The downloaded archive against the release: not one that did not start here, its digest, its
// signature. A refused archive is removed, so that no step after the download runs on it.
Status Verify(const Manager& manager, const InstallLayout& layout, const Offer& offer,
              const crypto::Digest& digest) {
  TRY(RefuseFailedRelease(layout, offer.release.TagName, offer.asset->URL, digest));
  Status checked = offer.promised ? CheckDigest(*offer.asset, *offer.promised, digest) : Status{};
  if (checked && offer.signature) {
    checked = CheckChosenSignature(*manager.Client, offer.release, *offer.asset, *offer.signature,
                                   manager.releaseKeys, digest);
  }
  if (!checked) {
    // Nothing of a refused archive is unpacked, and it is not left where it looks downloaded.
    (void)fs::Remove(offer.archive);  // a leftover is overwritten by the next attempt
  }
  return checked;
}

void LogForeignRecord(const InstallLayout& layout, const Error& why) {
  logger::Print(install::ForeignFileMessage("installed-release record", layout.installed,
                                            why.message, "it is ignored"));
}

}  // namespace

Result<bool> CheckAndUpdateIn(const Manager& manager, std::string_view installDir) {
  std::optional<fs::FileLock> lock;
  return CheckAndUpdateIn(manager, installDir, lock);
}

Result<bool> CheckAndUpdateIn(const Manager& manager, std::string_view installDir,
                              std::optional<fs::FileLock>& lock) {
  const InstallLayout layout = install::LayoutOf(installDir);
  // The lock is held from the first write until the check returns (or longer, by the caller), so
  // that two launchers in one install directory never interleave their staging and renames.
  const install::Repairs repairs = install::RepairInterrupted(layout, lock);
  for (const Status* repaired : {&repairs.transaction, &repairs.swap}) {
    if (!*repaired) logger::Print("repair failed: " + repaired->error().message);
  }
  if (repairs.foreignRecord) LogForeignRecord(layout, *repairs.foreignRecord);
  if (manager.Client == nullptr || manager.OwnerRepo.empty() || manager.AssetName.empty()) {
    return false;
  }

  // 1. The release, checked as far as that needs no download.
  const std::optional<Offer> offer = TRY(FindOffer(manager, layout));
  if (!offer) return false;
  const std::string& tag = offer->release.TagName;
  // Before anything is downloaded: a directory the user may not write (a per-machine install)
  // can never be updated by this start. An up-to-date start writes nothing and needs no probe.
  const bool probed =
      !(offer->peeked && IsUpToDate(*offer->peeked, *offer, manager.scope, layout));
  if (probed) TRY(install::CheckInstallDirWritable(layout.dir));
  // The lock file is there already for an up-to-date start: taking the lock writes nothing.
  TRY(install::HoldLock(layout, lock));
  // Decided again on what is there now: another launcher may have installed while this one waited.
  std::optional<InstalledRelease> installed = install::ReadInstalled(layout);
  if (!TRY(MayInstall(manager, layout, installed, tag))) return false;
  // A release that did not start here, named by its digest: refused without a download.
  if (offer->promised) {
    TRY(RefuseFailedRelease(layout, tag, offer->asset->URL, *offer->promised));
  }

  // 2. The archive, downloaded and verified.
  Transfer transfer;
  if (TRY(Download(manager, layout, *offer, installed, probed, transfer))) return false;
  // The digest covers the whole archive, whether it came whole, was resumed or was kept by a 304.
  const crypto::Digest& digest = *transfer.digest;
  TRY(Verify(manager, layout, *offer, digest));

  // 3. The install. A record whose paths are not proved the launcher's own is none: nothing it
  // names is removed.
  if (installed) {
    if (const Status proved = install::ProveRecord(layout.dir, *installed); !proved) {
      if (!repairs.foreignRecord) LogForeignRecord(layout, proved.error());
      installed.reset();
    }
  }
  install::InstallSettings settings{.scope = manager.scope, .keepPrevious = manager.keepPrevious,
                                    .launcherName = manager.launcherName};
  if (settings.launcherName.empty()) {
    settings.launcherName = winpath::Base(Utf16ToUtf8(ExecutablePath().value_or(u"")));
  }
  // Validators that would not show a later change are not kept: the next start installs again.
  const install::StagedRelease staged{
      .tag = tag, .url = offer->asset->URL,
      .etag = transfer.settled ? transfer.etag : "",
      .lastModified = transfer.settled ? transfer.lastModified : "",
      .stagingDir = offer->stagingDir, .archive = offer->archive, .digest = digest};
  const std::optional<install::InstallJournal> plan =
      TRY(install::Unpack(layout, staged, installed, settings));
  // Only an archive that unpacked without error is offered for a 304 later.
  RecordWholeArchive(layout.download, offer->asset->URL, offer->archive, transfer);
  if (KeepsHighest(manager)) {
    // Before the swap: a failed install leaves the record at a version that may install again.
    TRY(RaiseHighestVersion(layout.highest, tag));
  }
  TRY(install::Install(layout, staged, plan, installed, settings));
  logger::Print("update installed: " + tag);
  return true;
}

Result<bool> CheckAndUpdate(const Manager& manager, std::optional<fs::FileLock>& lock) {
  return CheckAndUpdateIn(manager, RootDir(), lock);
}

}  // namespace quorvel::update
