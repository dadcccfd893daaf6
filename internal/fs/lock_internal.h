// The platform half of the file lock: opening the lock file and one attempt at the lock.
#pragma once

#include <string_view>

#include "internal/common/error.h"
#include "internal/fs/fs.h"

namespace quorvel::fs {

// Opens the file at path for reading and writing, creating it empty if missing, never
// truncating it, and sharing it with every other opener.
[[nodiscard]] Result<File> OpenLockFile(std::string_view path);

// One attempt at an exclusive lock on the whole file without waiting: true when taken, false when
// another holder has it.
[[nodiscard]] Result<bool> TryLockExclusive(File& file);

}  // namespace quorvel::fs
