// The POSIX half of the file-system layer's shared pieces: the name handed to the system; nothing
// portable here.
#pragma once

#ifdef _WIN32
#error "POSIX build only"
#endif

#include <string>
#include <string_view>

#include "internal/common/system_error_posix.h"
#include "internal/fs/fs_internal.h"

namespace quorvel::fs {

// The system's name for a Windows-style path ("\\" becomes "/") in out; false for a path
// with a NUL byte, which would silently cut the name short in the C interface.
[[nodiscard]] bool NativePath(std::string_view path, std::string& out);

}  // namespace quorvel::fs
