// The portable part of the file-system layer: File's ownership and the extended-length path.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal/common/ascii.h"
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

// Whether a and b begin with the same drive, its letter compared without regard to case.
bool SameDrive(std::string_view a, std::string_view b) {
  const size_t drive = winpath::DriveLength(a);
  return drive != 0 && drive == winpath::DriveLength(b) &&
         ascii::EqualFold(a.substr(0, drive), b.substr(0, drive));
}

Result<std::u16string> UnlimitedExtendedLengthPath(std::string_view path,
                                                   std::string_view currentDir) {
  if (path.find('\0') != std::string_view::npos) {
    return Fail("invalid argument");
  }
  // "\\?\" is the system's literal form already: it must reach the system unchanged.
  if (path.starts_with("\\\\?\\")) {
    return Utf8ToUtf16(path);
  }
  std::string absolute;
  switch (winpath::AnchorOf(path)) {
    case winpath::Anchor::Namespace:
      return Utf8ToUtf16(winpath::Clean(path));
    case winpath::Anchor::DriveAbsolute:
    case winpath::Anchor::Share:
      absolute = winpath::Clean(path);
      break;
    case winpath::Anchor::DriveRelative: {
      // Only the current directory of the current drive is known; another drive's is its root.
      const size_t drive = winpath::DriveLength(path);
      const std::string_view rest = path.substr(drive);
      absolute = SameDrive(path, currentDir) ? winpath::Join({currentDir, rest})
                                             : winpath::Join({path.substr(0, drive), "\\", rest});
      break;
    }
    case winpath::Anchor::Rooted: {
      // Rooted without a volume: the root of the current directory's volume.
      const size_t volume = winpath::VolumeNameLength(currentDir);
      absolute = winpath::Join({currentDir.substr(0, volume), "\\", path});
      break;
    }
    case winpath::Anchor::Relative:
      absolute = winpath::Join({currentDir, path});
      break;
  }
  switch (winpath::AnchorOf(absolute)) {
    case winpath::Anchor::DriveAbsolute:
      return u"\\\\?\\" + Utf8ToUtf16(absolute);
    case winpath::Anchor::Share:
      return u"\\\\?\\UNC\\" + Utf8ToUtf16(std::string_view(absolute).substr(2));
    default:
      // The current directory was no absolute path itself: nothing better is known.
      return Utf8ToUtf16(absolute);
  }
}

}  // namespace

bool IsSameFile(File& file, std::string_view path) {
  const std::optional<FileId> opened = IdOf(file);
  return opened && opened == IdOf(path);
}

bool IsSameFile(std::string_view a, std::string_view b) {
  const std::optional<FileId> first = IdOf(a);
  return first && first == IdOf(b);
}

Status ReserveSpace(SpaceWatch& watch, std::string_view path, std::uint64_t n) {
  if (n <= watch.room) {
    watch.room -= n;
    return {};
  }
  // Often enough that the volume cannot go far below the reserve between two looks, even while
  // something else fills it too.
  constexpr std::uint64_t kLookEvery = std::uint64_t{4} << 20;
  const std::uint64_t free = TRY(FreeSpace(watch.dir));
  if (free < watch.reserve || free - watch.reserve < n) {
    return Fail("write " + std::string(path) + ": not enough free space (keeping " +
                std::to_string(watch.reserve >> 20) + " MiB free on its volume)");
  }
  watch.room = std::min(free - watch.reserve - n, kLookEvery);
  return {};
}

bool WaitBeforeRetry(RetryWait& wait) {
  constexpr std::chrono::milliseconds kFirst{2};
  constexpr std::chrono::milliseconds kLongest{50};
  const auto now = std::chrono::steady_clock::now();
  if (wait.next.count() == 0) {
    wait.first = now;
    wait.next = kFirst;
  }
  const auto left = kTransientRetry - (now - wait.first);
  if (left <= std::chrono::steady_clock::duration::zero()) {
    return false;
  }
  std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(wait.next, left));
  wait.next = std::min(wait.next * 2, kLongest);
  return true;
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

Status RemoveTree(std::string_view path) {
  // Depth first without recursion: a staged archive may nest folders thousands deep.
  struct Pending {
    std::string path;
    bool listed = false;
  };
  std::vector<Pending> pending = {{std::string(path)}};
  // A link as the top path goes as a link: listing it would list what it points to.
  if (const Result<Element> top = LookAt(path); top && *top == Element::Link) {
    pending.back().listed = true;
  }
  Status first;
  auto keep = [&first](Status removed) {
    if (!removed && first && !IsNotFound(removed.error())) {
      first = std::move(removed);
    }
  };
  while (!pending.empty()) {
    if (pending.back().listed) {
      keep(Remove(pending.back().path));
      pending.pop_back();
      continue;
    }
    pending.back().listed = true;
    const std::string dir = pending.back().path;
    Result<std::vector<DirEntry>> entries = ReadDir(dir);
    if (!entries) {
      // Not a directory (a file, a link) or gone already: removing the name is all there is.
      keep(Remove(dir));
      pending.pop_back();
      continue;
    }
    for (const DirEntry& entry : *entries) {
      std::string child = winpath::Join({dir, entry.name});
      // A link is never a directory here (DirEntry), so it is removed as the link.
      if (entry.isDirectory) {
        pending.push_back({std::move(child)});
      } else {
        keep(Remove(child));
      }
    }
  }
  return first;
}

Status CheckNoLinkBelow(std::string_view base, std::string_view rel) {
  const std::string path = winpath::Join({base, rel});
  const std::string notBelow = path + " is not below " + std::string(base);
  if (winpath::AnchorOf(rel) != winpath::Anchor::Relative) {
    return Fail(notBelow);
  }
  // All of rel first: a ".." after a missing folder climbs out all the same.
  std::vector<std::string_view> elements;
  for (std::string_view rest = rel; !rest.empty();) {
    const std::size_t end = std::min(rest.find_first_of("\\/"), rest.size());
    const std::string_view element = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (element == "..") {
      return Fail(notBelow);
    }
    if (!element.empty() && element != ".") {
      elements.push_back(element);
    }
  }
  // From base down, each element on its own: a link in the middle is found before anything below
  // it is opened through it.
  std::string current(base);
  std::string reached;  // the elements that exist, as rel spells them
  for (const std::string_view element : elements) {
    current = winpath::Join({current, element});
    const Element kind = TRY(LookAt(current));
    if (kind == Element::Missing) {
      break;
    }
    if (kind == Element::Link) {
      return Fail(path + " passes a link or another name of the file");
    }
    reached += reached.empty() ? "" : "\\";
    reached += element;
  }
  if (!reached.empty() && !TRY(OpensAsSpelled(base, reached))) {
    return Fail(path + " passes a link or another name of the file");
  }
  return {};
}

bool Exists(std::string_view path) { return Stat(path).has_value(); }

bool IsMissing(std::string_view path) {
  const Result<FileStatus> status = Stat(path);
  return !status && IsNotFound(status.error());
}

Result<std::string> ReadSmallFile(std::string_view path, std::size_t limit) {
  File file = TRY(OpenRead(path));
  std::string text;
  std::array<std::byte, 16 * 1024> buffer{};
  for (;;) {
    const std::size_t n = TRY(Read(file, buffer));
    if (n == 0) {
      return text;
    }
    if (text.size() + n > limit) {
      return Fail("read " + std::string(path) + ": larger than " + std::to_string(limit) +
                  " bytes");
    }
    text.append(reinterpret_cast<const char*>(buffer.data()), n);
  }
}

std::string DurablyWrittenStage(std::string_view path) { return std::string(path) + ".new"; }

Status WriteFileDurably(std::string_view path, std::string_view text) {
  const std::string staged = DurablyWrittenStage(path);
  {
    File file = TRY(Create(staged));
    TRY(WriteAll(file, std::as_bytes(std::span(text.data(), text.size()))));
    TRY(Sync(file));
  }
  return Rename(staged, path);
}

}  // namespace quorvel::fs
