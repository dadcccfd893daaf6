// The rollback after a first start that failed, and the record of the release that did.
#include "internal/update/health.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "internal/common/ascii.h"
#include "internal/common/winpath.h"
#include "internal/fs/fs.h"
#include "internal/logger/logger.h"
#include "internal/install/install_record.h"
#include "internal/install/install_transaction.h"
#include "internal/install/leftovers.h"
#include "internal/update/manager.h"

namespace quorvel::update {

using namespace ::quorvel::install;  // the install directory's room
namespace {

constexpr std::string_view kFormat = "quorvel failed release 1";
// A tag, a URL, a digest and a line of the system's: anything far longer is no record of ours.
constexpr std::size_t kMaxRecord = 64 * 1024;

std::optional<FailedRelease> ReadFailed(std::string_view installDir) {
  const Result<std::string> text = fs::ReadSmallFile(FailedRecordPath(installDir), kMaxRecord);
  if (!text) return std::nullopt;
  return ParseFailedRelease(*text);
}

Status WriteFailed(std::string_view installDir, const FailedRelease& record) {
  return fs::WriteFileDurably(FailedRecordPath(installDir), TRY(FormatFailedRelease(record)));
}

std::string BackupPath(std::string_view installDir) {
  return winpath::Join({installDir, kAppExeName}) + ".bak";
}

}  // namespace

std::string FailedRecordPath(std::string_view installDir) {
  return winpath::Join({installDir, "update", ".failed"});
}

Result<std::string> FormatFailedRelease(const FailedRelease& record) {
  if (ascii::HasControl(record.tag) || ascii::HasControl(record.url) ||
      ascii::HasControl(record.sha256)) {
    return Fail("failed-release record: a field holds a control character");
  }
  std::string reason = record.reason;
  std::ranges::replace_if(reason, ascii::IsControl, ' ');
  std::string text(kFormat);
  text.append("\n").append(record.tag);
  text.append("\n").append(record.url);
  text.append("\n").append(record.sha256);
  text.append("\n").append(reason);
  text.append("\nend\n");
  if (text.size() > kMaxRecord) {
    return Fail("failed-release record: longer than " + std::to_string(kMaxRecord) + " bytes");
  }
  return text;
}

std::optional<FailedRelease> ParseFailedRelease(std::string_view text) {
  // The format, tag, URL, SHA-256, reason, then "end".
  const std::optional<std::vector<std::string_view>> lines = RecordLines(text, kFormat);
  if (!lines || lines->size() != 6 || text.size() > kMaxRecord) return std::nullopt;
  FailedRelease record{.tag = std::string((*lines)[1]), .url = std::string((*lines)[2]),
                       .sha256 = std::string((*lines)[3]), .reason = std::string((*lines)[4])};
  if (ascii::HasControl(record.tag) || ascii::HasControl(record.url) ||
      ascii::HasControl(record.sha256) || ascii::HasControl(record.reason)) {
    return std::nullopt;
  }
  return record;
}

Status RefuseFailedRelease(std::string_view installDir, std::string_view tag, std::string_view url,
                           const crypto::Digest& archive) {
  const std::optional<FailedRelease> failed = ReadFailed(installDir);
  if (failed && failed->tag == tag && failed->url == url && failed->sha256 == crypto::Hex(archive)) {
    return Fail("release " + failed->tag + " did not start here before (" + failed->reason +
                "); it is not installed again until the server offers another tag or archive");
  }
  return {};
}

void DropRollback(std::string_view installDir, InstallScope scope) {
  if (scope == InstallScope::Release) {
    (void)RepairInterruptedInstall(installDir);  // what stays is the next start's repair
    return;
  }
  (void)RemoveOrMoveAside(BackupPath(installDir));  // one that stays goes with a later update
}

Status RollBack(std::string_view installDir, InstallScope scope, std::string_view reason) {
  const std::optional<InstalledRelease> installed = ReadInstalled(installDir);
  if (scope == InstallScope::Release) {
    TRY(RollBackInstall(installDir));
  } else {
    TRY(fs::Stat(BackupPath(installDir)));
    TRY(fs::Rename(BackupPath(installDir), winpath::Join({installDir, kAppExeName})));
    // The record named the release that is no longer installed.
    (void)fs::Remove(InstalledRecordPath(installDir));  // a stale one fails its identity check
  }
  const std::string tag = installed ? installed->tag : "?";
  if (installed) {
    // Without it, the next start installs the release again and this one is repeated.
    (void)WriteFailed(installDir, {.tag = installed->tag, .url = installed->url,
                                   .sha256 = installed->archiveSHA256,
                                   .reason = std::string(reason)});
    // What was downloaded and unpacked of it is not installed again. Only a folder of one name
    // in D\update: the tag comes from a file, and a file there (the log) is none of its.
    const std::string staging = winpath::Join({installDir, "update", installed->tag});
    if (IsStagingName(installed->tag) &&
        fs::Stat(staging).value_or(fs::FileStatus{}).isDirectory) {
      (void)fs::RemoveTree(staging);  // a file held open keeps what is left; nothing reads it
    }
  }
  logger::Print("release " + tag + " did not start (" + std::string(reason) + "); the previous " +
                (scope == InstallScope::Release ? "release" : std::string(kAppExeName)) +
                " is back");
  return {};
}

}  // namespace quorvel::update
