// The rollback after a first start that failed, and the record of the release that did.
#include "internal/update/health.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "internal/common/ascii.h"
#include "internal/common/record_frame.h"
#include "internal/common/winpath.h"
#include "internal/fs/fs.h"
#include "internal/logger/logger.h"
#include "internal/install/install.h"
#include "internal/install/install_record.h"

namespace quorvel::update {

using namespace ::quorvel::install;  // the install directory's room
namespace {

constexpr std::string_view kFormat = "quorvel failed release 1";
// A tag, a URL, a digest and a line of the system's: anything far longer is no record of ours.
constexpr std::size_t kMaxRecord = 64 * 1024;

std::optional<FailedRelease> ReadFailed(const InstallLayout& layout) {
  const Result<std::string> text = fs::ReadSmallFile(layout.failed, kMaxRecord);
  if (!text) return std::nullopt;
  return ParseFailedRelease(*text);
}

Status WriteFailed(const InstallLayout& layout, const FailedRelease& record) {
  return fs::WriteFileDurably(layout.failed, TRY(FormatFailedRelease(record)));
}

}  // namespace

Result<std::string> FormatFailedRelease(const FailedRelease& record) {
  if (ascii::HasControl(record.tag) || ascii::HasControl(record.url) ||
      ascii::HasControl(record.sha256)) {
    return Fail("failed-release record: a field holds a control character");
  }
  std::string reason = record.reason;
  std::ranges::replace_if(reason, ascii::IsControl, ' ');
  const std::string lines[] = {record.tag, record.url, record.sha256, reason};
  const std::string text = records::WriteLines(kFormat, lines);
  if (text.size() > kMaxRecord) {
    return Fail("failed-release record: longer than " + std::to_string(kMaxRecord) + " bytes");
  }
  return text;
}

std::optional<FailedRelease> ParseFailedRelease(std::string_view text) {
  // The format, tag, URL, SHA-256, reason, then "end".
  const std::optional<std::vector<std::string_view>> lines = records::ReadLines(text, kFormat);
  if (!lines || lines->size() != 4 || text.size() > kMaxRecord) return std::nullopt;
  FailedRelease record{.tag = std::string((*lines)[0]), .url = std::string((*lines)[1]),
                       .sha256 = std::string((*lines)[2]), .reason = std::string((*lines)[3])};
  if (ascii::HasControl(record.tag) || ascii::HasControl(record.url) ||
      ascii::HasControl(record.sha256) || ascii::HasControl(record.reason)) {
    return std::nullopt;
  }
  return record;
}

Status RefuseFailedRelease(const InstallLayout& layout, std::string_view tag, std::string_view url,
                           const crypto::Digest& archive) {
  const std::optional<FailedRelease> failed = ReadFailed(layout);
  if (failed && failed->tag == tag && failed->url == url && failed->sha256 == crypto::Hex(archive)) {
    return Fail("release " + failed->tag + " did not start here before (" + failed->reason +
                "); it is not installed again until the server offers another tag or archive");
  }
  return {};
}

Status RollBack(const InstallLayout& layout, InstallScope scope, std::string_view reason) {
  const std::optional<InstalledRelease> installed = ReadInstalled(layout);
  TRY(RestorePrevious(layout, scope));
  const std::string tag = installed ? installed->tag : "?";
  if (installed) {
    // Without it, the next start installs the release again and this one is repeated.
    (void)WriteFailed(layout, {.tag = installed->tag, .url = installed->url,
                                   .sha256 = installed->archiveSHA256,
                                   .reason = std::string(reason)});
    // What was downloaded and unpacked of it is not installed again. Only a folder of one name
    // in D\update: the tag comes from a file, and a file there (the log) is none of its.
    const std::string staging = StagingDir(layout, installed->tag);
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
