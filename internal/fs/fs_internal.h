// Pieces shared by the file-system layer's own files (and the lock beside it): the name handed to
// the system and closing a native handle. Each platform defines its half. The "op path: reason"
// errors come from internal/common/system_error.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/common/error.h"
#include "internal/common/system_error.h"

namespace quorvel::fs {

// Windows: the name handed to the system for path (ExtendedLengthPath against the current
// directory); a path with a NUL byte fails as "op SHOWN: reason" (SHOWN defaults to path), as the
// system's own conversion would. Windows build only.
[[nodiscard]] Result<std::wstring> SystemPath(std::string_view op, std::string_view path,
                                              std::string_view shown = {});

// POSIX: the system's name for a Windows-style path ("\\" becomes "/") in out; false for a path
// with a NUL byte, which would silently cut the name short in the C interface. POSIX build only.
[[nodiscard]] bool NativePath(std::string_view path, std::string& out);

// Closes a HANDLE or descriptor; errors are ignored. Called only for a valid handle.
void CloseNative(std::intptr_t native);

}  // namespace quorvel::fs
