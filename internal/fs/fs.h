// File-system operations on Windows-style UTF-8 paths. Windows: wide calls on extended-length
// paths built from the lexically cleaned path; POSIX: "\" turned into "/". Errors read
// "op path: reason" in the platform's wording (for example "open C:\A\x: Access is denied.").
//
// Opens, removals and renames retry refusals that pass by themselves (Windows: a sharing or lock
// violation, a mapped file, or "access denied" for a file that is marked for deletion or held
// open; POSIX: a running program's file opened for writing) for up to kTransientRetry, then fail
// with the last try's error. Refusals that cannot pass (not found, an ACL or a read-only
// attribute that denies, a read-only volume) fail at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/common/error.h"

namespace quorvel::fs {

// How long one operation goes on trying after a transient refusal: longer than a virus scanner
// or an indexer holds a new file, far below the install directory lock's wait.
inline constexpr std::chrono::milliseconds kTransientRetry{2000};

// An open file; closed when destroyed (close errors are ignored).
struct File {
  std::intptr_t native = -1;  // HANDLE on Windows, descriptor on POSIX
  std::string path;           // for error messages

  File() = default;
  File(std::intptr_t handle, std::string name) : native(handle), path(std::move(name)) {}
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();
};

struct FileStatus {
  bool isDirectory = false;
  std::uint64_t size = 0;
};

// Succeeds for any existing file or directory (links followed).
[[nodiscard]] Result<FileStatus> Stat(std::string_view path);

// Whether Stat succeeds for path.
[[nodiscard]] bool Exists(std::string_view path);

// Whether nothing is at path: Stat fails with "not found". Any other failure (access refused, a
// link loop) is no sign that the file is gone.
[[nodiscard]] bool IsMissing(std::string_view path);

// Creates path and all missing parents (0755; on Windows inheriting the parent's security).
// Succeeds at once for an existing directory; fails when path or a parent is something else.
[[nodiscard]] Status MkdirAll(std::string_view path);

// Opens an existing file for reading. On Windows others may read it meanwhile but not write it,
// so nothing (this process included) can truncate it while it is open.
[[nodiscard]] Result<File> OpenRead(std::string_view path);

// Creates or truncates a file for reading and writing (0666; on Windows a normal file).
[[nodiscard]] Result<File> Create(std::string_view path);

// Creates a file that does not exist yet, for reading and writing (0666; on Windows a normal
// file). Fails when anything of that name exists, a link included, so what it made is new.
[[nodiscard]] Result<File> CreateNew(std::string_view path);

// Opens an existing file for reading and writing without truncating it; writes go to its end.
[[nodiscard]] Result<File> OpenAppend(std::string_view path);

// Opens a file for appending, creating it when missing (0666; on Windows a normal file). Every
// write lands at the file's end as one piece, also while other processes append to it (Windows
// FILE_APPEND_DATA, POSIX O_APPEND); others may read, write, rename and delete it meanwhile.
[[nodiscard]] Result<File> OpenShared(std::string_view path);

// Reads up to buffer.size() bytes; 0 at the end of the file.
[[nodiscard]] Result<std::size_t> Read(File& file, std::span<std::byte> buffer);

// Reads up to buffer.size() bytes at offset, without moving a file position that others rely on.
[[nodiscard]] Result<std::size_t> ReadAt(File& file, std::span<std::byte> buffer,
                                         std::uint64_t offset);

// Writes all of data or fails.
[[nodiscard]] Status WriteAll(File& file, std::span<const std::byte> data);

[[nodiscard]] Result<std::uint64_t> Size(File& file);

// Reserves room on the volume for the first size bytes of the file, so that the file system
// places them at once instead of finding room for each write; the file's size stays as it is
// (SetFileInformationByHandle with FileAllocationInfo on Windows, fallocate with
// FALLOC_FL_KEEP_SIZE on the host). Fails with the system's error, for example on a volume that
// cannot reserve; the file is then as it was and can be written all the same.
[[nodiscard]] Status Preallocate(File& file, std::uint64_t size);

// Gives back room reserved past the file's end (after fewer bytes were written than
// Preallocate reserved for). Windows gives it back when the file is closed, too.
[[nodiscard]] Status TrimToSize(File& file);

// Flushes the file's data to the device.
[[nodiscard]] Status Sync(File& file);

// Deletes a file (clearing a read-only attribute and trying once more when refused) or an empty
// directory. A link (a symbolic link, a junction) is removed as the link, whatever it points to.
// Wine resolves every name it deletes to the link's target: there a link to a file is replaced by
// an empty file of its own, which is then deleted, and a link to a directory, which nothing there
// removes without its target, fails with "remove PATH: the system would delete the link's target
// instead of the link".
[[nodiscard]] Status Remove(std::string_view path);

// Moves a file to another name, replacing a file of that name.
[[nodiscard]] Status Rename(std::string_view from, std::string_view to);

// Remove with one try and no waiting, for leftovers that a later start tries again (a running
// program's file stays refused for as long as it runs).
[[nodiscard]] Status RemoveNow(std::string_view path);

// Sets the file's size to size bytes (cuts it, or extends it with zero bytes) and moves the
// file's position to that new end, where the next write goes.
[[nodiscard]] Status Resize(File& file, std::uint64_t size);

// Whether this process may create files in the existing directory dir: creates a file of a name
// of its own there and deletes it (Windows: opened delete-on-close, so nothing stays even when
// the process dies). Fails with that creation's error.
[[nodiscard]] Status ProbeWritable(std::string_view dir);

// The bytes this process may still write to the volume that holds the existing directory dir
// (GetDiskFreeSpaceExW's caller-available bytes; statvfs's f_bavail blocks).
[[nodiscard]] Result<std::uint64_t> FreeSpace(std::string_view dir);

// Keeps a volume from being filled: writers ask for room before they write, and the volume's
// free space is looked at only when the room granted at the last look is used up, so that the
// look costs nothing that shows against the writing itself.
struct SpaceWatch {
  std::string dir;            // an existing directory on the volume
  std::uint64_t reserve = 0;  // free space that must remain
  std::uint64_t room = 0;     // bytes that may be written before the next look
};

// Room for n more bytes, meant for path (named in the error). Looks at the free space when the
// room left is smaller than n, and at most every 4 MiB; fails with "write PATH: not enough free
// space (keeping N MiB free on its volume)" when writing n bytes would leave less than the
// reserve, or with FreeSpace's error.
[[nodiscard]] Status ReserveSpace(SpaceWatch& watch, std::string_view path, std::uint64_t n);

// Whether path names the open file itself (the same volume and file id on Windows, the same
// device and inode on POSIX), whatever the spelling of either name; false when path cannot be
// opened or queried.
[[nodiscard]] bool IsSameFile(File& file, std::string_view path);

// Whether a and b name the same file or directory, by the same test; false when either cannot be
// opened or queried.
[[nodiscard]] bool IsSameFile(std::string_view a, std::string_view b);

// What a cheap look at a file tells of it: its identity on the volume and when its data last
// changed. A file renamed keeps all of it; a file written, replaced or copied over gets another.
struct FileIdentity {
  std::uint64_t volume = 0;  // volume serial number; device on POSIX
  std::uint64_t index = 0;   // file index; inode on POSIX
  std::uint64_t size = 0;
  std::int64_t lastWrite = 0;  // FILETIME ticks on Windows, nanoseconds since 1970 on POSIX
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at path (links followed), from one open without access rights
// (GetFileInformationByHandle) or one stat; fails with the system's error.
[[nodiscard]] Result<FileIdentity> IdentityOf(std::string_view path);

// One entry of a directory: its name and whether it is a directory or a link (a link, to a
// directory or not, is never taken for a directory).
struct DirEntry {
  std::string name;
  bool isDirectory = false;
  bool isLink = false;
};

// The entries of directory dir, without "." and "..", in no particular order.
[[nodiscard]] Result<std::vector<DirEntry>> ReadDir(std::string_view dir);

// Removes path and, when it is a directory, everything below it; links, path itself included, are
// removed as links (Remove), never followed. Goes as far as it can and returns the first failure;
// a missing path is success.
[[nodiscard]] Status RemoveTree(std::string_view path);

// Fails when the path rel below base reaches its file through something other than plain
// folders: an element of rel (each one that exists, the last included) is a symbolic link, a
// junction or another reparse point, or (Windows) names its file by another spelling than the
// file's own (an 8.3 short alias). base itself is not looked at; elements after the first
// missing one are not either (nothing below a missing folder can be followed). rel is
// relative and "\"-separated. The error reads "PATH passes a link or another name of the file"
// (PATH = base joined with rel), or is the system's error when an element cannot be queried.
// A rel that is not relative or climbs out of base with ".." fails with "PATH is not below BASE".
// Letters of a spelling are compared without regard to case (ASCII letters only: another case
// of a non-ASCII letter counts as another spelling).
[[nodiscard]] Status CheckNoLinkBelow(std::string_view base, std::string_view rel);

// Flushes the data of every file in paths (all on one volume) to the device, as Sync on each
// would: Windows flushes each file (FlushFileBuffers); the host build flushes the volume that
// holds the first once (syncfs), which costs one journal commit instead of one a file.
[[nodiscard]] Status SyncFiles(std::span<const std::string> paths);

// The whole content of a small file; fails when it cannot be read or is longer than limit bytes.
[[nodiscard]] Result<std::string> ReadSmallFile(std::string_view path, std::size_t limit);

// Replaces path by a file holding text, durably: text goes to path + ".new", is flushed to the
// device and renamed over path, so that path is at every moment the whole old or the whole new
// file. A failure may leave path + ".new" behind.
[[nodiscard]] Status WriteFileDurably(std::string_view path, std::string_view text);

// The name WriteFileDurably writes path's new text to before the rename: path + ".new".
[[nodiscard]] std::string DurablyWrittenStage(std::string_view path);

// The UTF-16 path handed to Windows: the cleaned path with "\\?\" (drive paths) or "\\?\UNC\"
// (shares) in front; relative paths are made absolute against the current directory first.
// Portable so it is tested on every host; fails for a path holding a NUL byte.
[[nodiscard]] Result<std::u16string> ExtendedLengthPath(std::string_view path,
                                                        std::string_view currentDir);

}  // namespace quorvel::fs
