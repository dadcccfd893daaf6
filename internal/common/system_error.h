// Errors of the platform in the "op path: reason" form, with the system's text and code. Each
// platform defines its half (system_error_win.cpp, system_error_posix.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/common/error.h"

namespace quorvel {

// Windows: "op path: TEXT" with the system's text for a Win32 error code (FormatMessageW, US
// English first, then the default language, then "Windows error N"), trailing line break removed;
// the code is kept as the error's systemCode. Defined only in the Windows build.
[[nodiscard]] Error ErrorFromWin32(std::string_view op, std::string_view path,
                                   std::uint32_t code);

// The system's text for a Win32 error code, as ErrorFromWin32 words it. Windows build only.
[[nodiscard]] std::string Win32ErrorText(std::uint32_t code);

// "NTSTATUS 0xXXXXXXXX" for a status of the native API (CNG reports these; the message tables have
// no text for most of them). Windows build only.
[[nodiscard]] std::string NtStatusText(std::int32_t status);

// POSIX: "op path: TEXT" with strerror's text for an errno value, kept as the error's systemCode.
// Defined only in the POSIX build.
[[nodiscard]] Error ErrorFromErrno(std::string_view op, std::string_view path, int code);

// Whether the error says that a file or directory of the path does not exist (Windows: file or
// path not found; POSIX: ENOENT). False for errors not built from a system call.
[[nodiscard]] bool IsNotFound(const Error& error);

}  // namespace quorvel
