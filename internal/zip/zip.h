// Reading ZIP archives: the central directory once, when the archive is opened, then the data of
// one entry at a time as a stream that checks its size and CRC-32 as it goes. Stored and deflated
// entries, ZIP64 and data descriptors; no encryption, no multi-disk archives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "internal/common/error.h"
#include "internal/fs/fs.h"

namespace quorvel::zip {

// Where an archive's bytes come from: an open file, read in place, or bytes in memory.
struct Source {
  fs::File* file = nullptr;  // read with fs::ReadAt when set; must outlive the Archive
  std::span<const std::byte> memory{};  // used when file is null
};

// One central-directory record, with the ZIP64 extra field already applied.
struct Entry {
  std::string_view name{};  // bytes as stored (no code-page conversion); points into the Archive
  std::uint8_t creatorSystem = 0;  // upper byte of "version made by"
  std::uint32_t externalAttributes = 0;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t uncompressedSize = 0;
  std::uint64_t localHeaderOffset = 0;
};

inline constexpr std::uint16_t kStored = 0;
inline constexpr std::uint16_t kDeflated = 8;
inline constexpr std::uint16_t kFlagDataDescriptor = 0x0008;

// A directory by its name ending in "/", by the MS-DOS directory attribute (creators MS-DOS,
// NTFS, VFAT) or by the Unix file type (creators Unix, OS X); everything else is a file.
[[nodiscard]] bool IsDirectory(const Entry& entry);

// The reader's own state behind an Archive, a Cursor and an EntryReader (internal/zip/reader.h).
struct ArchiveState;
struct CursorState;
struct ReaderState;
struct StateDeleter {
  void operator()(ArchiveState* state) const;
  void operator()(CursorState* state) const;
  void operator()(ReaderState* state) const;
};

// An open archive: its entries in central-directory order, and the source that all reads of
// entry data go through. Movable; the entries' names stay valid as long as the Archive lives.
// After Open it is only read, so threads may read entries of it at once, each through a Cursor
// of its own.
struct Archive {
  std::vector<Entry> entries;
  std::unique_ptr<ArchiveState, StateDeleter> state;
};

// Reads the end records, the whole central directory and every entry's local header. Fails with
// "zip: not a valid zip file" when the end records or the directory are missing or damaged (cut
// short included), with "zip: entries overlap each other or the central directory" when the
// bytes of two entries (local header, name, extra field, data, data descriptor) share a byte or
// an entry reaches into the directory, or with the file system's read error. A missing or cut
// local header is left for OpenEntry to report.
[[nodiscard]] Result<Archive> Open(Source source);

// What one reading thread reads entry data through: a window of the archive's bytes and a
// decompressor, kept from one entry to the next. Movable.
struct Cursor {
  std::unique_ptr<CursorState, StateDeleter> state;
};
[[nodiscard]] Cursor MakeCursor();

// The data of one entry as it is read. Only one EntryReader of a Cursor may be in use at a time
// (they share its window and decompressor); opening the next one ends the previous one. It refers
// to the Archive's state and to the Cursor, which must outlive it.
struct EntryReader {
  std::unique_ptr<ReaderState, StateDeleter> state;
};

// Whether archive.entries[index] can be opened, without opening it: fails as OpenEntry does, with
// "zip: not a valid zip file" for a missing local header signature, "unexpected EOF" for a local
// header cut by the end of the archive, and "zip: unsupported compression algorithm" for methods
// other than stored and deflated.
[[nodiscard]] Status CheckEntry(const Archive& archive, std::size_t index);

// Opens the data of archive.entries[index] to be read through cursor; fails as CheckEntry does.
[[nodiscard]] Result<EntryReader> OpenEntry(const Archive& archive, std::size_t index,
                                            Cursor& cursor);

// The same through the archive's own cursor: one EntryReader of these at a time.
[[nodiscard]] Result<EntryReader> OpenEntry(Archive& archive, std::size_t index);

// Delivers up to buffer.size() uncompressed bytes; 0 once the data ended and passed its checks.
// Fails with "zip: not a valid zip file" when a piece would exceed the recorded size (that piece
// is not delivered), "unexpected EOF" when the data ends short, the decompressor's complaint for
// corrupt deflated data, and "zip: checksum error" when the CRC-32 (or that of the data
// descriptor) differs from the central directory's. A recorded CRC-32 of 0 without a data
// descriptor is not checked. After a failure every later call fails the same way.
[[nodiscard]] Result<std::size_t> Read(EntryReader& reader, std::span<std::byte> buffer);

// Reads the rest of the entry's data through buffer and writes each piece into out, with the
// checks and errors of Read; what was written before a failure stays in the file.
[[nodiscard]] Status CopyTo(EntryReader& reader, fs::File& out, std::span<std::byte> buffer);

// Leaves the CRC-32 of the delivered bytes to the caller (who may compute it on another thread,
// with Crc32): Read then checks sizes and the data descriptor only, and the caller checks the
// CRC-32 with CheckChecksum once Read has returned 0.
void LeaveChecksum(EntryReader& reader);

// The ZIP format's CRC-32 of bytes, continuing from crc (0 for the first piece).
[[nodiscard]] std::uint32_t Crc32(std::uint32_t crc, std::span<const std::byte> bytes);

// "zip: checksum error" when the entry has a CRC-32 to check (recorded, or a data descriptor)
// and crc is not it; what Read does at the end when the CRC-32 is not left to the caller.
[[nodiscard]] Status CheckChecksum(const EntryReader& reader, std::uint32_t crc);

// What a reader has delivered so far: the number of bytes and their CRC-32.
struct Progress {
  std::uint64_t delivered = 0;
  std::uint32_t crc32 = 0;
};
[[nodiscard]] Progress ProgressOf(const EntryReader& reader);

}  // namespace quorvel::zip
