// POSIX implementation of the file lock (flock); nothing portable here.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "internal/fs/fs_internal_posix.h"
#include "internal/fs/lock_internal.h"

namespace quorvel::fs {

Result<File> OpenLockFile(std::string_view path) {
  std::string native;
  if (!NativePath(path, native)) {
    return std::unexpected(ErrorFromErrno("open", path, EINVAL));
  }
  int fd;
  do {
    fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return std::unexpected(ErrorFromErrno("open", path, errno));
  }
  return File(fd, std::string(path));
}

Result<bool> TryLockExclusive(File& file) {
  // flock locks belong to the open file description: a second open of the same file, in this
  // process or another, conflicts, and the lock ends when the last descriptor closes.
  for (;;) {
    if (::flock(static_cast<int>(file.native), LOCK_EX | LOCK_NB) == 0) {
      return true;
    }
    if (errno == EWOULDBLOCK) {
      return false;
    }
    if (errno != EINTR) {
      return std::unexpected(ErrorFromErrno("lock", file.path, errno));
    }
  }
}

}  // namespace quorvel::fs
