// The bounded wait for a file lock; the platform files take the lock itself.
#include "internal/fs/lock.h"

#include <chrono>
#include <string>
#include <thread>

#include "internal/fs/lock_internal.h"

namespace quorvel::fs {

Result<FileLock> LockExclusive(std::string_view path, std::chrono::milliseconds maxWait) {
  File file = TRY(OpenLockFile(path));
  const auto deadline = std::chrono::steady_clock::now() + maxWait;
  // Polling rather than a blocking call keeps the wait bounded on both platforms (neither
  // LockFileEx nor flock takes a time limit).
  for (;;) {
    if (TRY(TryLockExclusive(file))) {
      return FileLock{std::move(file)};
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return Fail("lock " + std::string(path) + ": still held by another process after " +
                  std::to_string(maxWait.count()) + " ms");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace quorvel::fs
