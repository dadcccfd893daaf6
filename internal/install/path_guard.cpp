// The proof of a path read from the launcher's own files, before it is acted on.
#include "internal/install/path_guard.h"

#include <algorithm>
#include <string>

#include "internal/common/ascii.h"
#include "internal/common/text.h"
#include "internal/common/winpath.h"
#include "internal/fs/fs.h"
#include "internal/install/layout.h"
#include "internal/install/leftovers.h"

namespace quorvel::install {

// Proves paths taken from a record, stopping at the first that fails. ProveRecord sends the files
// to ProveInD and the leftovers to ProveLeftover, which ties a leftover to a listed file before it
// calls ProveInD as well. ProveInD judges the path's text first, so the link check below
// installDir runs only on an installable relative path.
Status ProveInD(std::string_view installDir, std::string_view rel) {
  if (!IsInstallablePath(rel)) {
    return Fail(GoQuote(rel) + " is no plain relative path below " + std::string(installDir) +
                " outside update");
  }
  return fs::CheckNoLinkBelow(installDir, rel);
}

bool IsLeftoverOfListed(const InstalledRelease& record, std::string_view leftover) {
  const std::string dir = winpath::Dir(leftover);
  const std::string_view name = winpath::Base(leftover);
  // With no files listed this is false, so a record holding leftovers alone is refused.
  return std::ranges::any_of(record.files, [&](const InstalledFile& file) {
    // Folders must match too: for a listed lib\x.dll, LIB\X.DLL.BAK passes, but other\x.dll.bak
    // does not.
    if (!ascii::EqualFold(winpath::Dir(file.path), dir)) return false;
    const std::string_view base = winpath::Base(file.path);
    return ascii::EqualFold(name, BackupName(base)) || IsLeftoverOf(name, base);
  });
}

Status ProveRecord(std::string_view installDir, const InstalledRelease& record) {
  for (const InstalledFile& file : record.files) {
    TRY(ProveInD(installDir, file.path));
  }
  for (const std::string& leftover : record.leftovers) {
    TRY(ProveLeftover(installDir, record, leftover));
  }
  return {};
}

Status ProveLeftover(std::string_view installDir, const InstalledRelease& record,
                     std::string_view leftover) {
  // Lying inside D is not enough for a leftover: this keeps a record from naming an unrelated file
  // there as one.
  if (!IsLeftoverOfListed(record, leftover)) {
    return Fail("leftover " + GoQuote(leftover) + " is no backup of a file it lists");
  }
  return ProveInD(installDir, leftover);
}

std::string ForeignFileMessage(std::string_view what, std::string_view path,
                               std::string_view reason, std::string_view outcome) {
  return std::string(what) + " " + std::string(path) + " is not the launcher's own: " +
         std::string(reason) + "; " + std::string(outcome);
}

}  // namespace quorvel::install
