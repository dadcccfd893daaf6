// Win32 implementation of the file lock (LockFileEx); nothing portable here.
#include <windows.h>

#include <string>

#include "internal/fs/fs_internal_win.h"
#include "internal/fs/lock_internal.h"

namespace quorvel::fs {

Result<File> OpenLockFile(std::string_view path) {
  const std::wstring name = TRY(SystemPath("open", path));
  HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return std::unexpected(ErrorFromWin32("open", path, GetLastError()));
  }
  return File(reinterpret_cast<std::intptr_t>(h), std::string(path));
}

Result<bool> TryLockExclusive(File& file) {
  // The lock belongs to this handle: another handle to the file, in this process or another,
  // conflicts, and the system releases it when the handle is closed or the process ends.
  OVERLAPPED at{};
  if (LockFileEx(reinterpret_cast<HANDLE>(file.native),
                 LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                 &at)) {
    return true;
  }
  const DWORD code = GetLastError();
  if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) {
    return false;
  }
  return std::unexpected(ErrorFromWin32("lock", file.path, code));
}

}  // namespace quorvel::fs
