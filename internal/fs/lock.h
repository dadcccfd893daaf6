// An exclusive lock on a file, held by one process at a time, that the system releases when the
// holder closes it or dies.
#pragma once

#include <chrono>
#include <string_view>

#include "internal/common/error.h"
#include "internal/fs/fs.h"

namespace quorvel::fs {

// The lock lives as long as this open file: destroying it (or the process ending in any way)
// releases it.
struct FileLock {
  File file;
};

// Opens (or creates, empty) the file at path and takes an exclusive lock on it (LockFileEx on
// Windows, flock on POSIX). While another process holds it, tries again every few milliseconds
// until maxWait has passed, then fails with "lock PATH: still held by another process after N ms".
// The file's directory must exist; the file is never truncated or removed.
[[nodiscard]] Result<FileLock> LockExclusive(std::string_view path,
                                             std::chrono::milliseconds maxWait);

}  // namespace quorvel::fs
