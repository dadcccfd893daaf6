// The ZIP reader's own records and the helpers its files share: the archive's byte window
// (window.cpp), the directory (directory.cpp) and the entry streams (entry.cpp). Nothing outside
// internal/zip includes this.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "internal/common/error.h"
#include "internal/zip/zip.h"

namespace quorvel::zip {

// Reads of the archive go through a window of this size (the local header, the start of the
// data and, for small entries, the next entries come with one read).
inline constexpr std::size_t kWindowSize = 64 * 1024;

inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
inline constexpr std::uint32_t kEndSignature = 0x06054b50;
inline constexpr std::uint32_t kEnd64LocatorSignature = 0x07064b50;
inline constexpr std::uint32_t kEnd64Signature = 0x06064b50;
inline constexpr std::uint32_t kDataDescriptorSignature = 0x08074b50;

inline constexpr std::size_t kLocalHeaderLength = 30;
inline constexpr std::size_t kCentralHeaderLength = 46;
inline constexpr std::size_t kEndLength = 22;
inline constexpr std::size_t kEnd64LocatorLength = 20;
inline constexpr std::size_t kEnd64Length = 56;
inline constexpr std::uint16_t kZip64ExtraId = 0x0001;
// CRC-32 and two 32-bit sizes; a signature or 64-bit sizes make it longer.
inline constexpr std::uint64_t kShortestDataDescriptor = 12;

inline std::unexpected<Error> NotValid() { return Fail("zip: not a valid zip file"); }
inline std::unexpected<Error> UnexpectedEnd() { return Fail("unexpected EOF"); }
inline std::unexpected<Error> ChecksumError() { return Fail("zip: checksum error"); }
inline std::unexpected<Error> UnsupportedMethod() {
  return Fail("zip: unsupported compression algorithm");
}
inline std::unexpected<Error> OutOfMemory() { return Fail("zip: out of memory"); }
inline std::unexpected<Error> InflateFailed() { return Fail("zip: inflate failed"); }

// Little-endian fields read from a span, advancing through it.
struct Fields {
  std::span<const std::byte> bytes;

  std::uint64_t Take(std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    }
    bytes = bytes.subspan(width);
    return value;
  }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Take(2)); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(Take(4)); }
  std::uint64_t U64() { return Take(8); }
  void Skip(std::size_t n) { bytes = bytes.subspan(n); }
};

// A window of the archive's bytes [offset, offset + length), file source only.
struct Window {
  std::vector<std::byte> bytes;
  std::uint64_t offset = 0;
  std::size_t length = 0;
};

struct ArchiveState {
  Source source;
  std::uint64_t size = 0;
  std::vector<char> names;  // every entry's name, one after the other
  // Where each entry's data begins, from its local header; 0 where Open found none.
  std::vector<std::uint64_t> dataOffsets;

  Window window;  // the directory's reads, and the entries read through the archive's cursor
  std::unique_ptr<CursorState, StateDeleter> cursor;  // made on the first OpenEntry without one

  ArchiveState() = default;
  ArchiveState(const ArchiveState&) = delete;
  ArchiveState& operator=(const ArchiveState&) = delete;
};

// What one reading thread holds: its window and its decompressor, made on the first deflated
// entry. The decompressor refers to its own address, so the state is never moved (it lives on the
// heap behind a Cursor).
struct CursorState {
  Window window;
  z_stream inflater{};
  bool inflaterReady = false;

  CursorState() = default;
  CursorState(const CursorState&) = delete;
  CursorState& operator=(const CursorState&) = delete;
  ~CursorState() {
    if (inflaterReady) {
      inflateEnd(&inflater);
    }
  }
};

struct ReaderState {
  const ArchiveState* archive = nullptr;
  CursorState* cursor = nullptr;
  Entry entry;
  std::uint64_t dataOffset = 0;   // where the entry's data begins
  std::uint64_t inputRead = 0;    // compressed bytes taken so far
  std::uint64_t delivered = 0;    // uncompressed bytes handed out so far
  std::uint32_t crc = 0;          // CRC-32 of the delivered bytes
  bool crcLeft = false;           // the caller computes and checks the CRC-32 itself
  bool streamEnded = false;       // the deflate stream reached its end
  bool finished = false;          // the final checks passed: only end of data from here on
  std::optional<Error> failure;   // repeated by every later Read
};

// window.cpp

// Up to `want` bytes at offset (fewer only at the end of the archive, none past it), read through
// window. With `exact`, the window is refilled when it holds fewer than `want` of them;
// want <= kWindowSize. The bytes stay valid until the next call with the same window.
[[nodiscard]] Result<std::span<const std::byte>> Fetch(const ArchiveState& archive, Window& window,
                                                       std::uint64_t offset, std::size_t want,
                                                       bool exact);

// Exactly `want` bytes at offset, or "unexpected EOF".
[[nodiscard]] Result<std::span<const std::byte>> FetchExact(const ArchiveState& archive,
                                                            Window& window, std::uint64_t offset,
                                                            std::size_t want);

// Reads up to buffer.size() bytes at offset into buffer, around any window; fewer only at the end
// of the archive.
[[nodiscard]] Result<std::size_t> ReadAround(const ArchiveState& archive, std::uint64_t offset,
                                             std::span<std::byte> buffer);

// Whether the window holds the byte at offset.
[[nodiscard]] bool InWindow(const Window& window, std::uint64_t offset);

}  // namespace quorvel::zip
