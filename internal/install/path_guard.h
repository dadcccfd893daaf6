// The one guard for every path the launcher reads from its own files in D\update (the
// installed-release record and its copies, the install journal) before it acts on it: such a file
// may be foreign (copied from another install, left by another program, written by hand), so a
// path in it is proved to name a file of D, reached through plain folders, before anything of
// that file is renamed or removed.
#pragma once

#include <string_view>

#include "internal/common/error.h"
#include "internal/install/install_record.h"

namespace quorvel::install {

// Whether the launcher may act on D\rel: rel is installable (IsInstallablePath) and no element
// of it, from D down to the file, is a link, junction or other reparse point, or another name of
// its file (an 8.3 alias). Fails with why not.
[[nodiscard]] Status ProveInD(std::string_view installDir, std::string_view rel);

// Whether leftover names a backup (NAME.bak) or a moved-aside copy (NAME.leftover-HEX) of a file
// that record lists, in the same folder.
[[nodiscard]] bool IsLeftoverOfListed(const InstalledRelease& record, std::string_view leftover);

// A leftover of record proved: one of IsLeftoverOfListed, and by ProveInD.
[[nodiscard]] Status ProveLeftover(std::string_view installDir, const InstalledRelease& record,
                                   std::string_view leftover);

// Every file and leftover of record proved by ProveInD, and every leftover one of
// IsLeftoverOfListed. Fails with the first path that is not.
[[nodiscard]] Status ProveRecord(std::string_view installDir, const InstalledRelease& record);

// The one line that says a record or journal of D\update is not taken as the launcher's own.
[[nodiscard]] std::string ForeignFileMessage(std::string_view what, std::string_view path,
                                             std::string_view reason, std::string_view outcome);

}  // namespace quorvel::install
