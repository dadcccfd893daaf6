// The rollback after a first start that failed, and the record of the release that did.
#include "internal/update/health.h"

#include <optional>
#include <sstream>
#include <string>

#include "internal/common/winpath.h"
#include "internal/fs/fs.h"
#include "internal/logger/logger.h"
#include "internal/update/install_record.h"
#include "internal/update/install_transaction.h"
#include "internal/update/leftovers.h"
#include "internal/update/manager.h"

namespace quorvel::update {
namespace {

constexpr std::string_view kFormat = "quorvel failed release 1";

struct FailedRelease {
  std::string tag, url, sha256, reason;
};

// One field a line: the format, tag, URL, SHA-256, reason, then "end".
std::optional<FailedRelease> ReadFailed(std::string_view installDir) {
  const Result<std::string> text = fs::ReadSmallFile(FailedRecordPath(installDir), 64 * 1024);
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  FailedRelease record;
  std::string format, end;
  if (!std::getline(in, format) || format != kFormat || !std::getline(in, record.tag) ||
      !std::getline(in, record.url) || !std::getline(in, record.sha256) ||
      !std::getline(in, record.reason) || !std::getline(in, end) || end != "end") {
    return std::nullopt;
  }
  return record;
}

Status WriteFailed(std::string_view installDir, const FailedRelease& record) {
  std::string reason = record.reason;
  for (char& c : reason) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  const std::string text = std::string(kFormat) + "\n" + record.tag + "\n" + record.url + "\n" +
                           record.sha256 + "\n" + reason + "\nend\n";
  return fs::WriteFileDurably(FailedRecordPath(installDir), text);
}

std::string BackupPath(std::string_view installDir) {
  return winpath::Join({installDir, kAppExeName}) + ".bak";
}

}  // namespace

std::string FailedRecordPath(std::string_view installDir) {
  return winpath::Join({installDir, "update", ".failed"});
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
  }
  logger::Print("release " + tag + " did not start (" + std::string(reason) + "); the previous " +
                (scope == InstallScope::Release ? "release" : std::string(kAppExeName)) +
                " is back");
  return {};
}

}  // namespace quorvel::update
