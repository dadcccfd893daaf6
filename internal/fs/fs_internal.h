// Pieces shared by the file-system layer's own files (and the lock beside it): file identity and
// closing a native handle. Each platform defines its half; the name handed to the system is
// declared per platform (fs_internal_win.h, fs_internal_posix.h), with the "op path: reason"
// errors of internal/common/system_error_win.h and system_error_posix.h.
#pragma once

#include <chrono>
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

// What one name is, looked at without following it.
enum class Element {
  Missing,  // it, or a folder above it, does not exist (or a file stands where a folder would)
  Link,     // a symbolic link, a junction or another reparse point
  Plain,    // anything else: a file or folder of its own
};

// Looks at path without following it (lstat; GetFileAttributesW, which reports a link's own
// attributes). Fails with the system's error when path cannot be queried for another reason.
[[nodiscard]] Result<Element> LookAt(std::string_view path);

// Whether the existing base\rel, opened as the system resolves it, is the file of that very
// spelling. Windows: its final path (GetFinalPathNameByHandleW) equals base's final path joined
// with rel, letters compared without regard to case; it differs when an element of rel is an
// 8.3 alias, or (under Wine, where a link's attributes may show nothing) a link. POSIX: true, a
// name is its file's own spelling, and LookAt of each element has found every link. Fails with
// the system's error when either cannot be opened.
[[nodiscard]] Result<bool> OpensAsSpelled(std::string_view base, std::string_view rel);

// Closes a HANDLE or descriptor; errors are ignored. Called only for a valid handle.
void CloseNative(std::intptr_t native);

// The waits of one operation between its tries after transient refusals (kTransientRetry in
// fs.h): the first short, each next one twice as long up to a cap, so that a file held for a
// moment costs about the hold and no more.
struct RetryWait {
  std::chrono::steady_clock::time_point first{};  // the first refusal's time
  std::chrono::milliseconds next{0};               // 0 before the first wait
};

// Sleeps before the next try and returns true; false, without sleeping, once kTransientRetry has
// passed since the first refusal (time on the clock, so a loaded machine's long sleeps count).
[[nodiscard]] bool WaitBeforeRetry(RetryWait& wait);

}  // namespace quorvel::fs
