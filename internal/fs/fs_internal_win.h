// The Win32 half of the file-system layer's shared pieces: the name handed to the system;
// nothing portable here.
#pragma once

#include <string>
#include <string_view>

#include "internal/common/error.h"
#include "internal/common/system_error_win.h"
#include "internal/fs/fs_internal.h"

namespace quorvel::fs {

// The name handed to the system for path (ExtendedLengthPath against the current
// directory); a path with a NUL byte fails as "op SHOWN: reason" (SHOWN defaults to path), as the
// system's own conversion would.
[[nodiscard]] Result<std::wstring> SystemPath(std::string_view op, std::string_view path,
                                              std::string_view shown = {});

}  // namespace quorvel::fs
