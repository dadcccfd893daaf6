// POSIX implementation of the file-system operations; nothing portable here.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/common/winpath.h"
#include "internal/fs/fs.h"
#include "internal/fs/fs_internal_posix.h"

namespace quorvel::fs {

// The result has no drive meaning here: "C:\A\x" becomes "C:/A/x", which the system takes as
// relative to the current directory. Callers must check the result, as out is not set on false.
bool NativePath(std::string_view path, std::string& out) {
  if (path.find('\0') != std::string_view::npos) {
    return false;
  }
  out = winpath::ToSlash(path);
  return true;
}

namespace {

// native is wide enough for a HANDLE but holds an int here, so the cast loses nothing. A
// moved-from File gives -1, which the system calls refuse with EBADF.
int Descriptor(const File& file) { return static_cast<int>(file.native); }

// Creates path (cleaned) and its missing parents, top down. The missing ones are found by walking
// up first: an archive's deeply nested name must not cost a stack frame per level.
Status MkdirAllCleaned(const std::string& path) {
  // With only C:\a present, C:\a\b\c collects c and then b; the loop below runs backwards and
  // makes b before c, as mkdir needs an existing parent.
  std::vector<std::pair<std::string, std::string>> missing;  // (path, native), the deepest first
  struct stat st {};
  for (std::string current = path;;) {
    std::string native;
    if (!NativePath(current, native)) {
      return std::unexpected(ErrorFromErrno("mkdir", current, EINVAL));
    }
    // Any failure of stat counts as missing, not just ENOENT; an obstacle such as a refused search
    // then comes back as mkdir's own error.
    if (::stat(native.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        return std::unexpected(ErrorFromErrno("mkdir", current, ENOTDIR));
      }
      break;
    }
    std::string parent = winpath::Dir(current);
    // A parent that is no shorter means the walk has reached the top; without this stop a missing
    // top would loop forever. It is worked out before current is moved from.
    const bool top = parent.size() >= current.size();
    missing.emplace_back(std::move(current), std::move(native));
    if (top) {
      break;
    }
    current = std::move(parent);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    const auto& [name, native] = *it;
    if (::mkdir(native.c_str(), 0755) != 0) {
      // Saved because the stat below overwrites errno, and the error has to tell why mkdir failed.
      const int code = errno;
      // Someone else (or an alias of the same name) made it meanwhile: that is success.
      if (::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        continue;
      }
      return std::unexpected(ErrorFromErrno("mkdir", name, code));
    }
  }
  return {};
}

// The open functions below differ only in their flags. The mode matters only with O_CREAT and is
// reduced by the umask; O_CLOEXEC keeps the descriptor out of programs started later.
Result<File> OpenNative(std::string_view path, int flags) {
  std::string native;
  if (!NativePath(path, native)) {
    return std::unexpected(ErrorFromErrno("open", path, EINVAL));
  }
  // One wait object spans all tries, so the pauses (2, 4, 8, 16, 32, then 50 ms) share a single
  // kTransientRetry budget.
  for (RetryWait wait;;) {
    const int fd = ::open(native.c_str(), flags | O_CLOEXEC, 0666);
    if (fd >= 0) {
      return File(fd, std::string(path));
    }
    // Copied before WaitBeforeRetry can change errno. EINTR tries again at once and uses up none
    // of the waiting time.
    const int code = errno;
    // A running program's file refuses writers for as long as it runs; a short run may end.
    if (code != EINTR && (code != ETXTBSY || !WaitBeforeRetry(wait))) {
      return std::unexpected(ErrorFromErrno("open", path, code));
    }
  }
}

}  // namespace

// Not repeated on EINTR: Linux has released the descriptor by then, and a second close could hit a
// file that another thread has just opened.
void CloseNative(std::intptr_t native) { ::close(static_cast<int>(native)); }

Result<FileStatus> Stat(std::string_view path) {
  std::string native;
  if (!NativePath(path, native)) {
    return std::unexpected(ErrorFromErrno("stat", path, EINVAL));
  }
  struct stat st {};
  // stat follows links, so a link whose target is gone fails like a missing file even though its
  // name exists.
  if (::stat(native.c_str(), &st) != 0) {
    return std::unexpected(ErrorFromErrno("stat", path, errno));
  }
  return FileStatus{.isDirectory = S_ISDIR(st.st_mode),
                    .size = static_cast<std::uint64_t>(st.st_size)};
}

Status MkdirAll(std::string_view path) {
  std::string native;
  if (!NativePath(path, native)) {
    return std::unexpected(ErrorFromErrno("mkdir", path, EINVAL));
  }
  // The common case first: the directory is there, and the name as given is kept for errors.
  struct stat st {};
  if (::stat(native.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      return {};
    }
    return std::unexpected(ErrorFromErrno("mkdir", path, ENOTDIR));
  }
  // The only call of MkdirAllCleaned, and the place that meets its demand for a cleaned path.
  return MkdirAllCleaned(winpath::Clean(path));
}

// POSIX open has no share mode: others can still write or truncate the file while it is open here.
Result<File> OpenRead(std::string_view path) { return OpenNative(path, O_RDONLY); }

// With O_APPEND the system moves to the end before each write, whatever the file position is.
// Without O_CREAT a missing file is an error.
Result<File> OpenAppend(std::string_view path) { return OpenNative(path, O_RDWR | O_APPEND); }

Result<File> OpenShared(std::string_view path) {
  return OpenNative(path, O_WRONLY | O_APPEND | O_CREAT);
}

Result<File> Create(std::string_view path) {
  return OpenNative(path, O_RDWR | O_CREAT | O_TRUNC);
}

Result<File> CreateNew(std::string_view path) {
  // O_EXCL makes the check and the creation one step, so of two processes racing for a name only
  // one succeeds.
  return OpenNative(path, O_RDWR | O_CREAT | O_EXCL);
}

// Fewer bytes than asked for is no sign of the end; only 0 is. An empty buffer also gives 0, so
// loops that read until 0 need a non-empty one.
Result<std::size_t> Read(File& file, std::span<std::byte> buffer) {
  for (;;) {
    const ssize_t n = ::read(Descriptor(file), buffer.data(), buffer.size());
    if (n >= 0) {
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR) {
      return std::unexpected(ErrorFromErrno("read", file.path, errno));
    }
  }
}

Result<std::size_t> ReadAt(File& file, std::span<std::byte> buffer, std::uint64_t offset) {
  for (;;) {
    const ssize_t n =
        ::pread(Descriptor(file), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n >= 0) {
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR) {
      return std::unexpected(ErrorFromErrno("read", file.path, errno));
    }
  }
}

Status WriteAll(File& file, std::span<const std::byte> data) {
  while (!data.empty()) {
    const ssize_t n = ::write(Descriptor(file), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(ErrorFromErrno("write", file.path, errno));
    }
    // write may take only part: if 4 of 10 bytes went out, the next turn offers the last 6. An
    // error after that leaves the first 4 in the file.
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::uint64_t> Size(File& file) {
  struct stat st {};
  if (::fstat(Descriptor(file), &st) != 0) {
    return std::unexpected(ErrorFromErrno("stat", file.path, errno));
  }
  return static_cast<std::uint64_t>(st.st_size);
}

Status Preallocate(File& file, std::uint64_t size) {
  // Checked before the cast, which would turn a larger value negative.
  if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return std::unexpected(ErrorFromErrno("preallocate", file.path, EFBIG));
  }
  // fallocate refuses a length of 0 with EINVAL, so size 0 succeeds without a call.
  if (size > 0 && ::fallocate(Descriptor(file), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0) {
    return std::unexpected(ErrorFromErrno("preallocate", file.path, errno));
  }
  return {};
}

// Nothing may append between the two calls, since ftruncate would cut off what was added after
// fstat.
Status TrimToSize(File& file) {
  // Setting the size it has frees the blocks reserved past it.
  struct stat st {};
  if (::fstat(Descriptor(file), &st) != 0 || ::ftruncate(Descriptor(file), st.st_size) != 0) {
    return std::unexpected(ErrorFromErrno("truncate", file.path, errno));
  }
  return {};
}

Status Sync(File& file) {
  // WriteFileDurably renames only after this succeeds, so a failure must reach the caller.
  if (::fsync(Descriptor(file)) != 0) {
    return std::unexpected(ErrorFromErrno("sync", file.path, errno));
  }
  return {};
}

Result<std::uint64_t> FreeSpace(std::string_view dir) {
  std::string native;
  if (!NativePath(dir, native)) {
    return std::unexpected(ErrorFromErrno("statvfs", dir, EINVAL));
  }
  struct statvfs st {};
  if (::statvfs(native.c_str(), &st) != 0) {
    return std::unexpected(ErrorFromErrno("statvfs", dir, errno));
  }
  // f_bavail leaves out blocks kept for privileged users and counts in f_frsize units: 1000 blocks
  // of 4096 bytes give 4,096,000.
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

std::optional<FileId> IdOf(File& file) {
  struct stat st {};
  if (::fstat(Descriptor(file), &st) != 0) {
    return std::nullopt;
  }
  // Inode numbers are unique only within one device, hence the pair.
  return FileId{.volume = st.st_dev, .index = st.st_ino};
}

std::optional<FileId> IdOf(std::string_view path) {
  std::string native;
  struct stat st {};
  if (!NativePath(path, native) || ::stat(native.c_str(), &st) != 0) {
    return std::nullopt;
  }
  return FileId{.volume = st.st_dev, .index = st.st_ino};
}

Result<Element> LookAt(std::string_view path) {
  std::string native;
  if (!NativePath(path, native)) {
    return std::unexpected(ErrorFromErrno("lstat", path, EINVAL));
  }
  struct stat st {};
  if (::lstat(native.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      return Element::Missing;
    }
    return std::unexpected(ErrorFromErrno("lstat", path, errno));
  }
  return S_ISLNK(st.st_mode) ? Element::Link : Element::Plain;
}

Result<bool> OpensAsSpelled(std::string_view, std::string_view) { return true; }

// unlink removes a link itself, whatever it points to.
Status Remove(std::string_view path) {
  std::string native;
  if (!NativePath(path, native)) {
    return std::unexpected(ErrorFromErrno("remove", path, EINVAL));
  }
  // unlink removes a link itself and leaves its target alone, which RemoveTree relies on.
  if (::unlink(native.c_str()) == 0) {
    return {};
  }
  const int unlinkError = errno;
  // unlink refuses directories (EISDIR on Linux, EPERM elsewhere); an empty one goes by rmdir.
  if (unlinkError == EISDIR || unlinkError == EPERM) {
    if (::rmdir(native.c_str()) == 0) {
      return {};
    }
    // ENOTDIR means that path is no directory, so unlink's refusal is the real reason and is
    // reported below. Other errors, such as a directory that is not empty, are rmdir's to tell.
    if (errno != ENOTDIR) {
      return std::unexpected(ErrorFromErrno("remove", path, errno));
    }
  }
  return std::unexpected(ErrorFromErrno("remove", path, unlinkError));
}

Status RemoveNow(std::string_view path) {
  // Nothing that another program does to a file holds up its removal here.
  return Remove(path);
}

Status Rename(std::string_view from, std::string_view to) {
  std::string nativeFrom;
  std::string nativeTo;
  const std::string both = std::string(from) + " " + std::string(to);
  if (!NativePath(from, nativeFrom) || !NativePath(to, nativeTo)) {
    return std::unexpected(ErrorFromErrno("rename", both, EINVAL));
  }
  // Replaces the target in one step, which WriteFileDurably builds on. Names on different file
  // systems fail with EXDEV; there is no fallback to copying.
  if (::rename(nativeFrom.c_str(), nativeTo.c_str()) != 0) {
    return std::unexpected(ErrorFromErrno("rename", both, errno));
  }
  return {};
}

Result<FileIdentity> IdentityOf(std::string_view path) {
  std::string native;
  if (!NativePath(path, native)) {
    return std::unexpected(ErrorFromErrno("stat", path, EINVAL));
  }
  struct stat st {};
  if (::stat(native.c_str(), &st) != 0) {
    return std::unexpected(ErrorFromErrno("stat", path, errno));
  }
  // Uses the data's change time, not st_ctim, which a rename may alter. 5 s and 20 ns become
  // 5,000,000,020.
  return FileIdentity{
      .volume = static_cast<std::uint64_t>(st.st_dev),
      .index = static_cast<std::uint64_t>(st.st_ino),
      .size = static_cast<std::uint64_t>(st.st_size),
      .lastWrite = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                   st.st_mtim.tv_nsec};
}

Result<std::vector<DirEntry>> ReadDir(std::string_view dir) {
  std::string native;
  if (!NativePath(dir, native)) {
    return std::unexpected(ErrorFromErrno("readdir", dir, EINVAL));
  }
  DIR* stream = ::opendir(native.c_str());
  if (stream == nullptr) {
    return std::unexpected(ErrorFromErrno("readdir", dir, errno));
  }
  std::vector<DirEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // is cleared before every call.
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      break;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") {
      continue;
    }
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      // Some file systems leave the type to a look of its own.
      struct stat st {};
      // Looked at with lstat: with stat, a link to a directory would count as a directory and
      // RemoveTree would descend through it. If the look fails, both flags stay false.
      const std::string full = native + "/" + std::string(name);
      type = ::lstat(full.c_str(), &st) != 0 ? DT_UNKNOWN
             : S_ISLNK(st.st_mode)           ? DT_LNK
             : S_ISDIR(st.st_mode)           ? DT_DIR
                                             : DT_REG;
    }
    entries.push_back(DirEntry{.name = std::string(name),
                               .isDirectory = type == DT_DIR,
                               .isLink = type == DT_LNK});
  }
  // Saved before closedir can change it. On an error the names read so far are dropped, so a
  // partial list is never taken for a whole one.
  const int code = errno;
  ::closedir(stream);
  if (code != 0) {
    return std::unexpected(ErrorFromErrno("readdir", dir, code));
  }
  return entries;
}

Status Resize(File& file, std::uint64_t size) {
  if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return std::unexpected(ErrorFromErrno("truncate", file.path, EFBIG));
  }
  // ftruncate leaves the position alone: after cutting 100 bytes to 40, a write at 100 would leave
  // 60 zero bytes between. If only the seek fails, the size has already changed.
  if (::ftruncate(Descriptor(file), static_cast<off_t>(size)) != 0 ||
      ::lseek(Descriptor(file), static_cast<off_t>(size), SEEK_SET) < 0) {
    return std::unexpected(ErrorFromErrno("truncate", file.path, errno));
  }
  return {};
}

Status SyncFiles(std::span<const std::string> paths) {
  // front() on an empty span is undefined, so this has to come first.
  if (paths.empty()) {
    return {};
  }
  // Only the first file is opened, to name the volume; a missing later path goes unnoticed here.
  File first = TRY(OpenRead(paths.front()));
  if (::syncfs(Descriptor(first)) != 0) {
    return std::unexpected(ErrorFromErrno("sync", paths.front(), errno));
  }
  return {};
}

Status ProbeWritable(std::string_view dir) {
  // The process id keeps processes that probe the same directory at once from using one name.
  const std::string path = winpath::Join({dir, ".write-probe-" + std::to_string(::getpid())});
  std::string native;
  if (!NativePath(path, native)) {
    return std::unexpected(ErrorFromErrno("create", path, EINVAL));
  }
  const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    return std::unexpected(ErrorFromErrno("create", path, errno));
  }
  ::unlink(native.c_str());
  ::close(fd);
  // The successful open is the answer, so the results of unlink and close are not looked at.
  return {};
}

}  // namespace quorvel::fs
