// The portable part of the file-system layer: File's ownership and the extended-length path.
#include <utility>

#include "internal/common/utf.h"
#include "internal/common/winpath.h"
#include "internal/fs/fs.h"
#include "internal/fs/fs_internal.h"

namespace quorvel::fs {

File::File(File&& other) noexcept
    : native(std::exchange(other.native, -1)), path(std::move(other.path)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (native != -1) {
      CloseNative(native);
    }
    native = std::exchange(other.native, -1);
    path = std::move(other.path);
  }
  return *this;
}

File::~File() {
  if (native != -1) {
    CloseNative(native);
  }
}

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// A drive path with its root: "C:\..." (the letter is any one byte, as the path rules say).
bool IsDriveAbsolute(std::string_view path) {
  return path.size() >= 3 && path[1] == ':' && IsSeparator(path[2]);
}

bool IsDriveRelative(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' && !IsDriveAbsolute(path);
}

// A share path "\\host\share..." (two separators, then a host that is not "." or "?").
bool IsShare(std::string_view path) {
  if (path.size() < 3 || !IsSeparator(path[0]) || !IsSeparator(path[1])) {
    return false;
  }
  // "\\.\" and "\\?\" are the device and file namespaces, not hosts.
  return !((path[2] == '.' || path[2] == '?') && (path.size() == 3 || IsSeparator(path[3])));
}

// "\\.\...", "\\?\..." (either separator) and "\??\...": already in a namespace of the system.
bool IsNamespacePath(std::string_view path) {
  if (path.size() >= 3 && IsSeparator(path[0]) && IsSeparator(path[1]) &&
      (path[2] == '.' || path[2] == '?') && (path.size() == 3 || IsSeparator(path[3]))) {
    return true;
  }
  return path.size() >= 3 && IsSeparator(path[0]) && path[1] == '?' && path[2] == '?' &&
         (path.size() == 3 || IsSeparator(path[3]));
}

bool SameDrive(std::string_view a, std::string_view b) {
  auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
  return a.size() >= 2 && b.size() >= 2 && a[1] == ':' && b[1] == ':' && upper(a[0]) == upper(b[0]);
}

}  // namespace

static Result<std::u16string> UnlimitedExtendedLengthPath(std::string_view path,
                                                          std::string_view currentDir) {
  if (path.find('\0') != std::string_view::npos) {
    return Fail("invalid argument");
  }
  // "\\?\" is the system's literal form already: it must reach the system unchanged.
  if (path.starts_with("\\\\?\\")) {
    return Utf8ToUtf16(path);
  }
  if (IsNamespacePath(path)) {
    return Utf8ToUtf16(winpath::Clean(path));
  }
  std::string absolute;
  if (IsDriveAbsolute(path) || IsShare(path)) {
    absolute = winpath::Clean(path);
  } else if (IsDriveRelative(path)) {
    // Only the current directory of the current drive is known; another drive's is its root.
    std::string_view rest = path.substr(2);
    absolute = SameDrive(path, currentDir) ? winpath::Join({currentDir, rest})
                                           : winpath::Join({path.substr(0, 2), "\\", rest});
  } else if (!path.empty() && IsSeparator(path[0])) {
    // Rooted without a volume: the root of the current directory's volume.
    const size_t volume = winpath::VolumeNameLength(currentDir);
    absolute = winpath::Join({currentDir.substr(0, volume), "\\", path});
  } else {
    absolute = winpath::Join({currentDir, path});
  }
  if (IsDriveAbsolute(absolute)) {
    return u"\\\\?\\" + Utf8ToUtf16(absolute);
  }
  if (IsShare(absolute)) {
    return u"\\\\?\\UNC\\" + Utf8ToUtf16(std::string_view(absolute).substr(2));
  }
  // The current directory was no absolute path itself: nothing better is known.
  return Utf8ToUtf16(absolute);
}

Result<std::u16string> ExtendedLengthPath(std::string_view path, std::string_view currentDir) {
  Result<std::u16string> system = UnlimitedExtendedLengthPath(path, currentDir);
  // Windows refuses longer paths; Wine instead cuts them short, which can name a file outside the
  // directory that the path was checked against.
  constexpr std::size_t kMaxSystemPath = 32767;
  if (system && system->size() > kMaxSystemPath) {
    return Fail("The filename or extension is too long.");
  }
  return system;
}

}  // namespace quorvel::fs
