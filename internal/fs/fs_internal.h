// Pieces shared by the file-system layer's own files (and the lock beside it): building errors
// in the "op path: reason" form and closing a native handle. Each platform defines its half.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/common/error.h"

namespace quorvel::fs {

// Windows: "op path: TEXT" with the system's text for a Win32 error code (FormatMessageW, US
// English first, then the default language, then "Windows error N"), trailing line break removed.
// Defined only in the Windows build.
[[nodiscard]] Error ErrorFromWin32(std::string_view op, std::string_view path,
                                   std::uint32_t code);

// The system's text for a Win32 error code, as ErrorFromWin32 words it. Windows build only.
[[nodiscard]] std::string Win32ErrorText(std::uint32_t code);

// Windows: the name handed to the system for path (ExtendedLengthPath against the current
// directory); a path with a NUL byte fails as "op SHOWN: reason" (SHOWN defaults to path), as the
// system's own conversion would. Windows build only.
[[nodiscard]] Result<std::wstring> SystemPath(std::string_view op, std::string_view path,
                                              std::string_view shown = {});

// POSIX: "op path: TEXT" with strerror's text for an errno value. Defined only in the POSIX build.
[[nodiscard]] Error ErrorFromErrno(std::string_view op, std::string_view path, int code);

// Closes a HANDLE or descriptor; errors are ignored. Called only for a valid handle.
void CloseNative(std::intptr_t native);

}  // namespace quorvel::fs
