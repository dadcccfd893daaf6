// Errors of the platform in the "op path: reason" form, with the system's text and code. Each
// platform defines its half (system_error_win.cpp, system_error_posix.cpp); the calls that build
// them are declared per platform (system_error_win.h, system_error_posix.h).
#pragma once

#include "internal/common/error.h"

namespace quorvel {

// Whether the error says that a file or directory of the path does not exist (Windows: file or
// path not found; POSIX: ENOENT). False for errors not built from a system call.
[[nodiscard]] bool IsNotFound(const Error& error);

}  // namespace quorvel
