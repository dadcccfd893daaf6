// Win32 implementation of the file-system operations; nothing portable here.
#include <windows.h>
#include <winternl.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "internal/common/ascii.h"
#include "internal/common/win32_win.h"
#include "internal/common/winpath.h"
#include "internal/fs/fs.h"
#include "internal/fs/fs_internal_win.h"

// The native status behind the thread's last Win32 error (ntdll; not in the SDK's headers).
extern "C" NTSTATUS NTAPI RtlGetLastNtStatus();

namespace quorvel::fs {
namespace {

// Native statuses that "access denied" stands for when the refusal passes by itself.
constexpr NTSTATUS kStatusDeletePending = static_cast<NTSTATUS>(0xC0000056);
constexpr NTSTATUS kStatusCannotDelete = static_cast<NTSTATUS>(0xC0000121);

// A refused call: its Win32 code and the native status behind it, read right after the call.
struct Refusal {
  DWORD code = 0;
  NTSTATUS status = 0;
  bool throughLink = false;  // refused by us: the deletion would reach a link's target
};

// Clears the last native status, so that a refusal set without one does not show an old one.
void ClearLastStatus() { (void)RtlNtStatusToDosError(0); }

Refusal LastRefusal() { return {GetLastError(), RtlGetLastNtStatus()}; }

// Whether the refusal passes by itself once another program lets go of the file: a sharing or
// lock violation, a mapped file that cannot be cut, and "access denied" for a file marked for
// deletion (still open elsewhere) or mapped as a running image (STATUS_CANNOT_DELETE once a
// read-only attribute is out of the way). An ACL that denies, a read-only volume or a missing
// file never pass.
bool IsTransient(const Refusal& refusal) {
  switch (refusal.code) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
      return true;
    case ERROR_ACCESS_DENIED:
      return refusal.status == kStatusDeletePending || refusal.status == kStatusCannotDelete;
    default:
      return false;
  }
}

// Whether someone else holds the existing file name open: a rename onto an open file is refused
// with a plain "access denied", as one that an ACL denies is. Opening it for deletion with no
// sharing at all tells the two apart without changing anything.
bool HeldOpen(const std::wstring& name) {
  ClearLastStatus();
  HANDLE h = CreateFileW(name.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return false;
  }
  const Refusal refusal = LastRefusal();
  return refusal.code == ERROR_SHARING_VIOLATION ||
         (refusal.code == ERROR_ACCESS_DENIED && refusal.status == kStatusDeletePending);
}

HANDLE Handle(const File& file) { return reinterpret_cast<HANDLE>(file.native); }

std::string CurrentDirectory() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n == 0) {
      return ".";
    }
    if (n < buffer.size()) {
      buffer.resize(n);
      return Utf8FromWide(std::wstring_view(buffer.data(), n));
    }
    buffer.resize(n);
  }
}

// Attributes of path as the system reports them; false, with the error code, when that fails.
bool QueryAttributes(const std::wstring& name, WIN32_FILE_ATTRIBUTE_DATA& data, DWORD& code) {
  if (!GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data)) {
    code = GetLastError();
    return false;
  }
  return true;
}

// name opened for queries by handle, links followed: no access rights are asked, so that the
// open conflicts with no sharing mode, and directories open too. A file without a handle when the
// open fails; GetLastError then tells why.
File OpenForQuery(const std::wstring& name, std::string_view path) {
  HANDLE h = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return File();
  }
  return File(reinterpret_cast<std::intptr_t>(h), std::string(path));
}

// A reparse point (a link) answers for itself; open it to learn about what it points to.
bool FollowLink(const std::wstring& name, FileStatus& status, DWORD& code) {
  const File opened = OpenForQuery(name, "");
  BY_HANDLE_FILE_INFORMATION info{};
  if (opened.native == -1 || !GetFileInformationByHandle(Handle(opened), &info)) {
    code = GetLastError();
    return false;
  }
  code = 0;
  status.isDirectory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  status.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return true;
}

Result<FileStatus> StatSystem(std::string_view path, const std::wstring& name) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  DWORD code = 0;
  if (!QueryAttributes(name, data, code)) {
    return std::unexpected(ErrorFromWin32("GetFileAttributesEx", path, code));
  }
  FileStatus status{
      .isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
      .size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow};
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      !FollowLink(name, status, code)) {
    return std::unexpected(ErrorFromWin32("CreateFile", path, code));
  }
  return status;
}

// Creates path (cleaned) and its missing parents, top down. The missing ones are found by walking
// up first: an archive's deeply nested name must not cost a stack frame per level.
Status MkdirAllCleaned(const std::string& path) {
  std::vector<std::string> missing;  // the deepest first
  for (std::string current = path;;) {
    const std::wstring name = TRY(SystemPath("mkdir", current));
    if (auto status = StatSystem(current, name)) {
      if (!status->isDirectory) {
        return std::unexpected(ErrorFromWin32("mkdir", current, ERROR_DIRECTORY));
      }
      break;
    }
    std::string parent = winpath::Dir(current);
    const bool top = parent.size() >= current.size();
    missing.push_back(std::move(current));
    if (top) {
      break;
    }
    current = std::move(parent);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    const std::wstring name = TRY(SystemPath("mkdir", *it));
    if (!CreateDirectoryW(name.c_str(), nullptr)) {
      const DWORD code = GetLastError();
      // Made meanwhile by someone else, or a root that cannot be created: a directory is success.
      if (auto status = StatSystem(*it, name); status && status->isDirectory) {
        continue;
      }
      return std::unexpected(ErrorFromWin32("mkdir", *it, code));
    }
  }
  return {};
}

Result<File> OpenSystem(std::string_view path, DWORD access, DWORD share, DWORD disposition) {
  const std::wstring name = TRY(SystemPath("open", path));
  for (RetryWait wait;;) {
    ClearLastStatus();
    HANDLE h = CreateFileW(name.c_str(), access, share, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      return File(reinterpret_cast<std::intptr_t>(h), std::string(path));
    }
    const Refusal refusal = LastRefusal();
    if (!IsTransient(refusal) || !WaitBeforeRetry(wait)) {
      return std::unexpected(ErrorFromWin32("open", path, refusal.code));
    }
  }
}

// The final path of an open file (GetFinalPathNameByHandleW: normalized, with its drive), or
// the system's error.
Result<std::wstring> FinalPathOf(const File& opened) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(Handle(opened), buffer.data(),
                                              static_cast<DWORD>(buffer.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) {
      return std::unexpected(
          ErrorFromWin32("GetFinalPathNameByHandle", opened.path, GetLastError()));
    }
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    buffer.resize(n);  // n counts the terminating NUL when the buffer was too small
  }
}

Result<std::wstring> FinalPathOf(const std::wstring& name, std::string_view path) {
  const File opened = OpenForQuery(name, path);
  if (opened.native == -1) {
    return std::unexpected(ErrorFromWin32("open", path, GetLastError()));
  }
  return FinalPathOf(opened);
}

// Whether final, a final path, names the entry called entry in the directory whose final path
// is dirFinal; letters compared without regard to case, as Windows compares names.
bool IsEntryOf(std::wstring_view final, std::wstring_view dirFinal, std::string_view entry) {
  std::string expected = Utf8FromWide(dirFinal);
  if (!expected.ends_with('\\')) {
    expected += '\\';
  }
  expected += entry;
  return ascii::EqualFold(Utf8FromWide(final), expected);
}

// What a deletion by the name reaches.
enum class Reach { Entry, LinkedDirectory, LinkedFile };

// Windows deletes a link itself (DeleteFileW and RemoveDirectoryW open it with
// FILE_FLAG_OPEN_REPARSE_POINT). Wine keeps links as the host's symbolic links and resolves every
// name it opens to the link's target, with that flag or without: DeleteFileW of a link to a file
// deletes the file and keeps the link, RemoveDirectoryW of a link to an empty folder removes the
// folder. A handle opened with the flag tells which: on Windows it is the link's, with its
// reparse-point attribute; under Wine it is the target's, and a link to a file shows no attribute
// at all, only a final path that is not the entry's own.
Reach WhatRemovalReaches(std::string_view path, const std::wstring& name, DWORD attributes) {
  HANDLE h = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return Reach::Entry;  // nothing to follow; the deletion itself tells why it fails
  }
  const File opened(reinterpret_cast<std::intptr_t>(h), std::string(path));
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) ||
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return Reach::Entry;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Reach::LinkedDirectory
                                                        : Reach::LinkedFile;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return Reach::Entry;  // a folder without the attribute that Wine gives its links to folders
  }
  const Result<std::wstring> final = FinalPathOf(opened);
  // Where the system cannot tell, it is no system that follows links in deletions.
  if (!final || ascii::EqualFold(Utf8FromWide(*final), Utf8FromWide(name))) {
    return Reach::Entry;  // the usual case: opened as named, every element its own long name
  }
  // Another spelling (an 8.3 alias, a link above) or a link: compare with the entry's own name
  // (its long name) in its folder.
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileExW(name.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                   nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    return Reach::Entry;
  }
  FindClose(search);
  const std::string dir = winpath::Dir(path);
  const Result<std::wstring> dirName = SystemPath("open", dir);
  const Result<std::wstring> dirFinal =
      dirName ? FinalPathOf(*dirName, dir) : std::unexpected(dirName.error());
  if (!dirFinal || IsEntryOf(*final, *dirFinal, Utf8FromWide(std::wstring_view(found.cFileName)))) {
    return Reach::Entry;
  }
  return Reach::LinkedFile;
}

// Removes a link to a file that the system resolves when it deletes (Wine): an empty file of our
// own renamed over the link takes the link's own entry, since a rename replaces the very name it
// is given (the one name that Wine does not resolve), and is deleted then. The target stays as it
// was; a target that is read-only or open refuses the rename (access denied), and the link stays.
Refusal RemoveLinkedFile(const std::wstring& name) {
  static std::atomic<unsigned> counter{0};
  const std::wstring standIn = name + L".unlink-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                               std::to_wstring(counter++);
  ClearLastStatus();
  HANDLE h = CreateFileW(standIn.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return LastRefusal();
  }
  CloseHandle(h);
  ClearLastStatus();
  if (!MoveFileExW(standIn.c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    const Refusal refusal = LastRefusal();
    (void)DeleteFileW(standIn.c_str());  // a leftover is an empty file of ours, taken next time
    return refusal;
  }
  ClearLastStatus();
  if (DeleteFileW(name.c_str())) {
    return {};
  }
  return LastRefusal();
}

Error RemoveError(std::string_view path, const Refusal& refusal) {
  if (refusal.throughLink) {
    return Error{"remove " + std::string(path) +
                     ": the system would delete the link's target instead of the link",
                 refusal.code};
  }
  return ErrorFromWin32("remove", path, refusal.code);
}

// One try of Remove: the refusal, or a code of 0 when the path is gone.
Refusal RemoveOnce(std::string_view path, const std::wstring& name) {
  ClearLastStatus();
  const DWORD found = GetFileAttributesW(name.c_str());
  if (found == INVALID_FILE_ATTRIBUTES) {
    return LastRefusal();
  }
  switch (WhatRemovalReaches(path, name, found)) {
    case Reach::LinkedDirectory:
      return {.code = ERROR_NOT_SUPPORTED, .status = 0, .throughLink = true};
    case Reach::LinkedFile:
      return RemoveLinkedFile(name);
    case Reach::Entry:
      break;
  }
  ClearLastStatus();
  if (DeleteFileW(name.c_str())) {
    return {};
  }
  Refusal refusal = LastRefusal();
  if (refusal.code == ERROR_ACCESS_DENIED) {
    // Refused: a directory, or a file with the read-only attribute.
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        ClearLastStatus();
        if (RemoveDirectoryW(name.c_str())) {
          return {};
        }
        refusal = LastRefusal();
      } else if ((attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
                 SetFileAttributesW(name.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
        ClearLastStatus();
        if (DeleteFileW(name.c_str())) {
          return {};
        }
        refusal = LastRefusal();
      }
    }
  }
  return refusal;
}

DWORD Chunk(std::size_t size) {
  constexpr std::size_t kMax = 1u << 30;
  return static_cast<DWORD>(size < kMax ? size : kMax);
}

}  // namespace

Result<std::wstring> SystemPath(std::string_view op, std::string_view path,
                                std::string_view shown) {
  auto extended = ExtendedLengthPath(path, CurrentDirectory());
  if (!extended) {
    // The system's codes for what the conversion refuses: a NUL byte, or a name too long.
    const DWORD code = path.find('\0') != std::string_view::npos ? ERROR_INVALID_PARAMETER
                                                                  : ERROR_FILENAME_EXCED_RANGE;
    return std::unexpected(Error{std::string(op) + " " +
                                     std::string(shown.empty() ? path : shown) + ": " +
                                     extended.error().message,
                                 code});
  }
  return std::wstring(AsWide(*extended), extended->size());
}

void CloseNative(std::intptr_t native) { CloseHandle(reinterpret_cast<HANDLE>(native)); }

Result<std::uint64_t> FreeSpace(std::string_view dir) {
  std::wstring name = TRY(SystemPath("GetDiskFreeSpaceEx", dir));
  if (!name.ends_with(L'\\')) {
    name += L'\\';  // a share's root must end in one
  }
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(name.c_str(), &available, nullptr, nullptr)) {
    return std::unexpected(ErrorFromWin32("GetDiskFreeSpaceEx", dir, GetLastError()));
  }
  return available.QuadPart;
}

Result<FileStatus> Stat(std::string_view path) {
  const std::wstring name = TRY(SystemPath("GetFileAttributesEx", path));
  return StatSystem(path, name);
}

Status MkdirAll(std::string_view path) {
  const std::wstring name = TRY(SystemPath("mkdir", path));
  // The common case first: the directory is there, and the name as given is kept for errors.
  if (auto status = StatSystem(path, name)) {
    if (status->isDirectory) {
      return {};
    }
    return std::unexpected(ErrorFromWin32("mkdir", path, ERROR_DIRECTORY));
  }
  return MkdirAllCleaned(winpath::Clean(path));
}

Result<File> OpenRead(std::string_view path) {
  // Others may read but not write while we read: a writer could otherwise truncate the file
  // under us (an archive being unpacked into its own directory names itself, for one).
  return OpenSystem(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
}

Result<File> Create(std::string_view path) {
  return OpenSystem(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    CREATE_ALWAYS);
}

Result<File> CreateNew(std::string_view path) {
  return OpenSystem(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    CREATE_NEW);
}

Result<File> OpenAppend(std::string_view path) {
  File file = TRY(OpenSystem(path, GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING));
  if (!SetFilePointerEx(Handle(file), LARGE_INTEGER{}, nullptr, FILE_END)) {
    return std::unexpected(ErrorFromWin32("seek", path, GetLastError()));
  }
  return file;
}

Result<File> OpenShared(std::string_view path) {
  return OpenSystem(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_ALWAYS);
}

Result<std::size_t> Read(File& file, std::span<std::byte> buffer) {
  DWORD n = 0;
  if (!ReadFile(Handle(file), buffer.data(), Chunk(buffer.size()), &n, nullptr)) {
    const DWORD code = GetLastError();
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) {
      return 0;
    }
    return std::unexpected(ErrorFromWin32("read", file.path, code));
  }
  return n;
}

Result<std::size_t> ReadAt(File& file, std::span<std::byte> buffer, std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD n = 0;
  if (!ReadFile(Handle(file), buffer.data(), Chunk(buffer.size()), &n, &at)) {
    const DWORD code = GetLastError();
    if (code == ERROR_HANDLE_EOF) {
      return 0;
    }
    return std::unexpected(ErrorFromWin32("read", file.path, code));
  }
  return n;
}

Status WriteAll(File& file, std::span<const std::byte> data) {
  while (!data.empty()) {
    DWORD n = 0;
    if (!WriteFile(Handle(file), data.data(), Chunk(data.size()), &n, nullptr)) {
      return std::unexpected(ErrorFromWin32("write", file.path, GetLastError()));
    }
    data = data.subspan(n);
  }
  return {};
}

Result<std::uint64_t> Size(File& file) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(Handle(file), &size)) {
    return std::unexpected(ErrorFromWin32("GetFileSizeEx", file.path, GetLastError()));
  }
  return static_cast<std::uint64_t>(size.QuadPart);
}

Status Preallocate(File& file, std::uint64_t size) {
  if (size > static_cast<std::uint64_t>(MAXLONGLONG)) {
    return std::unexpected(ErrorFromWin32("preallocate", file.path, ERROR_INVALID_PARAMETER));
  }
  // An allocation size below the file's size would cut the file.
  FILE_ALLOCATION_INFO info{};
  if (!GetFileSizeEx(Handle(file), &info.AllocationSize)) {
    return std::unexpected(ErrorFromWin32("preallocate", file.path, GetLastError()));
  }
  if (static_cast<std::uint64_t>(info.AllocationSize.QuadPart) >= size) {
    return {};
  }
  info.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFileInformationByHandle(Handle(file), FileAllocationInfo, &info, sizeof info)) {
    return std::unexpected(ErrorFromWin32("preallocate", file.path, GetLastError()));
  }
  return {};
}

Status TrimToSize(File& file) {
  // An allocation size below the reserved one, at the end of the file, frees the rest.
  FILE_ALLOCATION_INFO info{};
  if (!GetFileSizeEx(Handle(file), &info.AllocationSize) ||
      !SetFileInformationByHandle(Handle(file), FileAllocationInfo, &info, sizeof info)) {
    return std::unexpected(ErrorFromWin32("truncate", file.path, GetLastError()));
  }
  return {};
}

Status Sync(File& file) {
  if (!FlushFileBuffers(Handle(file))) {
    return std::unexpected(ErrorFromWin32("sync", file.path, GetLastError()));
  }
  return {};
}

std::optional<FileId> IdOf(File& file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(Handle(file), &info)) {
    return std::nullopt;
  }
  return FileId{.volume = info.dwVolumeSerialNumber,
                .index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

std::optional<FileId> IdOf(std::string_view path) {
  auto name = SystemPath("open", path);
  if (!name) {
    return std::nullopt;
  }
  File opened = OpenForQuery(*name, path);
  if (opened.native == -1) {
    return std::nullopt;
  }
  return IdOf(opened);
}

Status Remove(std::string_view path) {
  const std::wstring name = TRY(SystemPath("remove", path));
  for (RetryWait wait;;) {
    const Refusal refusal = RemoveOnce(path, name);
    if (refusal.code == 0) {
      return {};
    }
    if (!IsTransient(refusal) || !WaitBeforeRetry(wait)) {
      return std::unexpected(RemoveError(path, refusal));
    }
  }
}

Status RemoveNow(std::string_view path) {
  const std::wstring name = TRY(SystemPath("remove", path));
  if (const Refusal refusal = RemoveOnce(path, name); refusal.code != 0) {
    return std::unexpected(RemoveError(path, refusal));
  }
  return {};
}

Result<Element> LookAt(std::string_view path) {
  const std::wstring name = TRY(SystemPath("GetFileAttributes", path));
  // The attributes of a link are its own: FILE_ATTRIBUTE_REPARSE_POINT marks a junction or a
  // symbolic link on Windows and, under Wine, a host's link to a folder.
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_DIRECTORY) {
      return Element::Missing;
    }
    return std::unexpected(ErrorFromWin32("GetFileAttributes", path, code));
  }
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? Element::Link : Element::Plain;
}

Result<bool> OpensAsSpelled(std::string_view base, std::string_view rel) {
  const std::string path = winpath::Join({base, rel});
  const std::wstring baseName = TRY(SystemPath("open", base));
  const std::wstring name = TRY(SystemPath("open", path));
  // Opened through every link on the way: what the system reaches, wherever that is.
  const std::wstring final = TRY(FinalPathOf(name, path));
  const std::wstring baseFinal = TRY(FinalPathOf(baseName, base));
  return IsEntryOf(final, baseFinal, winpath::Clean(rel));
}

Status Rename(std::string_view from, std::string_view to) {
  const std::string both = std::string(from) + " " + std::string(to);
  const std::wstring fromName = TRY(SystemPath("rename", from, both));
  const std::wstring toName = TRY(SystemPath("rename", to, both));
  for (RetryWait wait;;) {
    ClearLastStatus();
    if (MoveFileExW(fromName.c_str(), toName.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      return {};
    }
    const Refusal refusal = LastRefusal();
    const bool transient = IsTransient(refusal) ||
                           (refusal.code == ERROR_ACCESS_DENIED && HeldOpen(toName));
    if (!transient || !WaitBeforeRetry(wait)) {
      return std::unexpected(ErrorFromWin32("rename", both, refusal.code));
    }
  }
}

Status Resize(File& file, std::uint64_t size) {
  if (size > static_cast<std::uint64_t>(MAXLONGLONG)) {
    return std::unexpected(ErrorFromWin32("truncate", file.path, ERROR_INVALID_PARAMETER));
  }
  FILE_END_OF_FILE_INFO info{};
  info.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFileInformationByHandle(Handle(file), FileEndOfFileInfo, &info, sizeof info) ||
      !SetFilePointerEx(Handle(file), info.EndOfFile, nullptr, FILE_BEGIN)) {
    return std::unexpected(ErrorFromWin32("truncate", file.path, GetLastError()));
  }
  return {};
}

Result<FileIdentity> IdentityOf(std::string_view path) {
  const std::wstring name = TRY(SystemPath("open", path));
  File opened = OpenForQuery(name, path);
  BY_HANDLE_FILE_INFORMATION info{};
  if (opened.native == -1 || !GetFileInformationByHandle(Handle(opened), &info)) {
    return std::unexpected(ErrorFromWin32("open", path, GetLastError()));
  }
  return FileIdentity{
      .volume = info.dwVolumeSerialNumber,
      .index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow,
      .size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow,
      .lastWrite = static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime}
                                              << 32) |
                                             info.ftLastWriteTime.dwLowDateTime)};
}

Result<std::vector<DirEntry>> ReadDir(std::string_view dir) {
  std::wstring pattern = TRY(SystemPath("readdir", dir));
  if (!pattern.ends_with(L'\\')) {
    pattern += L'\\';
  }
  pattern += L'*';
  WIN32_FIND_DATAW found{};
  HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                              nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) {
    return std::unexpected(ErrorFromWin32("readdir", dir, GetLastError()));
  }
  std::vector<DirEntry> entries;
  DWORD code = 0;
  for (;;) {
    const std::wstring_view name(found.cFileName);
    if (name != L"." && name != L"..") {
      const bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      entries.push_back(DirEntry{
          .name = Utf8FromWide(name),
          .isDirectory = !link && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
          .isLink = link});
    }
    if (!FindNextFileW(h, &found)) {
      code = GetLastError();
      break;
    }
  }
  FindClose(h);
  if (code != ERROR_NO_MORE_FILES) {
    return std::unexpected(ErrorFromWin32("readdir", dir, code));
  }
  return entries;
}

Status ProbeWritable(std::string_view dir) {
  const std::string path =
      winpath::Join({dir, ".write-probe-" + std::to_string(GetCurrentProcessId())});
  const std::wstring name = TRY(SystemPath("create", path));
  // Delete-on-close: the system removes it with the last handle, a dying process's included.
  HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return std::unexpected(ErrorFromWin32("create", path, GetLastError()));
  }
  CloseHandle(h);
  return {};
}

Status SyncFiles(std::span<const std::string> paths) {
  // A volume can be flushed as a whole only with administrator rights: each file on its own.
  for (const std::string& path : paths) {
    File file = TRY(OpenSystem(path, GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING));
    TRY(Sync(file));
  }
  return {};
}

}  // namespace quorvel::fs
