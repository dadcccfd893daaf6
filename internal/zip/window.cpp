// The archive's bytes, read in place from memory or through one window of a file.
#include <algorithm>
#include <cstring>

#include "internal/zip/reader.h"

namespace quorvel::zip {

// Serves byte ranges of an archive held in memory or in a file. For memory, Fetch answers with
// spans into the source and leaves the window unused; for a file, it fills the caller's window
// from the requested offset and answers with spans into that. FetchExact turns a short answer into
// an error, while ReadAround copies into the caller's buffer, so spans fetched earlier stay
// intact.
bool InWindow(const Window& window, std::uint64_t offset) {
  return offset >= window.offset && offset - window.offset < window.length;
}

Result<std::span<const std::byte>> Fetch(const ArchiveState& archive, Window& window,
                                         std::uint64_t offset, std::size_t want, bool exact) {
  if (offset >= archive.size) {
    return std::span<const std::byte>();
  }
  const std::uint64_t left = archive.size - offset;
  if (want > left) {
    want = static_cast<std::size_t>(left);
  }
  if (archive.source.file == nullptr) {
    return archive.source.memory.subspan(static_cast<std::size_t>(offset), want);
  }
  if (InWindow(window, offset)) {
    const auto skip = static_cast<std::size_t>(offset - window.offset);
    const std::size_t held = window.length - skip;
    // With the window at 0 holding 65536 bytes, a request for 1000 at 65000 finds 536 held:
    // without exact those 536 are returned, with exact the window is refilled from 65000.
    if (held >= want || !exact) {
      return std::span<const std::byte>(window.bytes).subspan(skip, std::min(held, want));
    }
  }
  if (window.bytes.empty()) {
    window.bytes.resize(kWindowSize);
  }
  // Filled regardless of want, so that small reads further on need no file access.
  const auto fill = static_cast<std::size_t>(std::min<std::uint64_t>(kWindowSize, left));
  window.offset = offset;
  window.length = 0;
  while (window.length < fill) {
    auto n = fs::ReadAt(*archive.source.file,
                        std::span(window.bytes).subspan(window.length, fill - window.length),
                        offset + window.length);
    if (!n) {
      // The offset has already moved and the bytes may be partly overwritten, so the window must
      // count as empty.
      window.length = 0;
      return std::unexpected(n.error());
    }
    if (*n == 0) {
      break;  // the file is shorter than it was
    }
    window.length += *n;
  }
  return std::span<const std::byte>(window.bytes).subspan(0, std::min(window.length, want));
}

Result<std::span<const std::byte>> FetchExact(const ArchiveState& archive, Window& window,
                                              std::uint64_t offset, std::size_t want) {
  auto bytes = TRY(Fetch(archive, window, offset, want, true));
  // Happens past the archive's end or when the file has shrunk.
  if (bytes.size() < want) {
    return UnexpectedEnd();
  }
  return bytes;
}

Result<std::size_t> ReadAround(const ArchiveState& archive, std::uint64_t offset,
                               std::span<std::byte> buffer) {
  const auto want = offset >= archive.size ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(
                                                     buffer.size(), archive.size - offset));
  // Also keeps a null buffer or source away from memcpy.
  if (want == 0) {
    return 0;
  }
  if (archive.source.file == nullptr) {
    std::memcpy(buffer.data(), archive.source.memory.data() + offset, want);
    return want;
  }
  std::size_t got = 0;
  while (got < want) {
    const std::size_t n =
        TRY(fs::ReadAt(*archive.source.file, buffer.subspan(got, want - got), offset + got));
    if (n == 0) {
      break;  // the file is shorter than it was
    }
    got += n;
  }
  return got;
}

}  // namespace quorvel::zip
