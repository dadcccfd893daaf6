// Pieces shared by the file-system layer's own files (and the lock beside it): the name handed to
// the system and closing a native handle. Each platform defines its half. The "op path: reason"
// errors come from internal/common/system_error.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/common/error.h"
#include "internal/common/system_error.h"
#include "internal/fs/fs.h"

namespace quorvel::fs {

// Windows: the name handed to the system for path (ExtendedLengthPath against the current
// directory); a path with a NUL byte fails as "op SHOWN: reason" (SHOWN defaults to path), as the
// system's own conversion would. Windows build only.
[[nodiscard]] Result<std::wstring> SystemPath(std::string_view op, std::string_view path,
                                              std::string_view shown = {});

// POSIX: the system's name for a Windows-style path ("\\" becomes "/") in out; false for a path
// with a NUL byte, which would silently cut the name short in the C interface. POSIX build only.
[[nodiscard]] bool NativePath(std::string_view path, std::string& out);

// What tells one file from another: the volume and file index on Windows, the device and inode
// on POSIX.
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileId&) const = default;
};

// The identity of an open file, or of what path names (links followed, opened without access
// rights); nullopt when it cannot be opened or queried.
[[nodiscard]] std::optional<FileId> IdOf(File& file);
[[nodiscard]] std::optional<FileId> IdOf(std::string_view path);

// Closes a HANDLE or descriptor; errors are ignored. Called only for a valid handle.
void CloseNative(std::intptr_t native);

}  // namespace quorvel::fs
