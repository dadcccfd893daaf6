// Writes ZIP archives for tests, well-formed or damaged on purpose: every recorded field can be
// overridden, and ZIP64 fields and data descriptors can be written on request.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvel::testing {

struct ZipEntry {
  std::string name{};
  std::string data{};        // the content; compressed here for method 8
  std::uint16_t method = 0;  // 0 stored, 8 deflated; any other: the data is written unchanged
  std::uint8_t creatorSystem = 3;                   // Unix
  std::uint32_t externalAttributes = 0100644u << 16;  // a regular file, rw-r--r--
  std::uint16_t flags = 0;                          // more flags (bit 3 comes from dataDescriptor)
  bool dataDescriptor = false;
  bool descriptorSignature = true;
  bool zip64 = false;  // sizes (and the central directory's offset) in a ZIP64 extra field

  // Overrides of what is recorded or written, to damage an archive.
  std::optional<std::string> rawData{};  // written as the entry's data instead of `data`
  std::optional<std::uint32_t> crc32{};  // in the local header and the central directory
  std::optional<std::uint32_t> descriptorCrc32{};
  std::optional<std::uint64_t> compressedSize{};
  std::optional<std::uint64_t> uncompressedSize{};
  std::optional<std::uint32_t> localSignature{};
  // Only a central record is written, pointing at this offset (another entry's local record, or
  // one hidden in other bytes of the archive).
  std::optional<std::uint64_t> localHeaderOffset{};
};

struct ZipOptions {
  bool zip64End = false;  // ZIP64 end record and locator, all-ones values in the plain end record
  std::string comment{};
};

// The archive's bytes.
[[nodiscard]] std::string WriteZip(std::span<const ZipEntry> entries,
                                   const ZipOptions& options = {});

// The local record (header, name, extra field, data, data descriptor) that WriteZip writes for
// entry, to be hidden in other bytes of an archive.
[[nodiscard]] std::string LocalRecord(const ZipEntry& entry);

// A directory entry as Info-ZIP writes one on Unix.
[[nodiscard]] ZipEntry DirectoryEntry(std::string name);

// Deflated bytes of data (raw deflate, as ZIP stores them).
[[nodiscard]] std::string Deflate(std::string_view data);

[[nodiscard]] std::uint32_t Crc32(std::string_view data);

}  // namespace quorvel::testing
