// Pieces shared by the file-system layer's own files (and the lock beside it): file identity and
// closing a native handle. Each platform defines its half; the name handed to the system is
// declared per platform (fs_internal_win.h, fs_internal_posix.h), with the "op path: reason"
// errors of internal/common/system_error_win.h and system_error_posix.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/common/error.h"
#include "internal/common/system_error.h"
#include "internal/fs/fs.h"

namespace quorvel::fs {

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
