// Files of the install directory that their program still holds when the launcher is done with
// them (the previous quorvel.exe still running as the backup): moved aside under names of their
// own, so that the next update finds the backup's name free, and removed by a later start.
#pragma once

#include <string>
#include <string_view>

#include "internal/common/error.h"

namespace quorvel::install {

// Whether name (an element, no directory) is a leftover of the file named base: base, then
// ".leftover-" and 16 hexadecimal digits, letters compared without regard to case as Windows
// compares names.
[[nodiscard]] bool IsLeftoverOf(std::string_view name, std::string_view base);

// Removes path (one try), or when that is refused (a running program's file cannot be deleted,
// but it can be renamed) moves it aside to a leftover name beside it. Fails with the move's
// error when neither works, and succeeds at once when nothing is at path.
[[nodiscard]] Status RemoveOrMoveAside(std::string_view path);

// Removes every leftover of path that can go now (one try each, no waiting): the rest stays for
// a later start. Writes nothing when there are none.
void RemoveMovedAside(std::string_view path);

// Whether this process may write the install directory: a probe file made and deleted there.
// Fails with "install directory D is not writable: REASON; ..." (what to do instead), before
// anything is downloaded.
[[nodiscard]] Status CheckInstallDirWritable(std::string_view installDir);

}  // namespace quorvel::install
