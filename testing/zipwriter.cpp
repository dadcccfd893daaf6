/*
 * Builds ZIP archives in memory, field by field, for tests. WriteZip appends each entry's local
 * record to the output while collecting the central headers in a second buffer, which it then
 * places after the records and closes with the end records. Optional values set in an entry
 * replace the computed ones unchecked, so an archive can contradict its own contents. LocalRecord
 * runs WriteZip on one entry and keeps only what precedes the directory.
 */
#include "testing/zipwriter.h"

#include <zlib.h>

#include <stdexcept>
#include <vector>

namespace quorvel::testing {
namespace {

// Writes the low width bytes, least significant first: 0x5A21 with width 2 gives 21 5A. Higher
// bits are dropped without an error, and width may be at most 8.
void Put(std::string& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) {
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  }
}

}  // namespace

std::uint32_t Crc32(std::string_view data) {
  return static_cast<std::uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

std::string Deflate(std::string_view data) {
  z_stream z{};
  // Negative window bits select raw deflate without the zlib header and trailer, which is the form
  // ZIP method 8 stores.
  if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // deflateBound needs the initialized stream. Its upper bound lets one Z_FINISH call complete, so
  // any result but Z_STREAM_END is an error.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) {
    deflateEnd(&z);
    throw std::runtime_error("deflate");
  }
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

ZipEntry DirectoryEntry(std::string name) {
  // The upper 16 bits hold the Unix mode, here a directory with rwxr-xr-x. The name is used as
  // given; no trailing slash is added.
  return ZipEntry{.name = std::move(name), .externalAttributes = 040755u << 16};
}

std::string WriteZip(std::span<const ZipEntry> entries, const ZipOptions& options) {
  std::string out;
  std::string directory;
  for (const ZipEntry& e : entries) {
    // Unless overridden, this is where the entry's local record is about to start. With an
    // override no local record is written at all, so two central headers can point at one record.
    const std::uint64_t offset = e.localHeaderOffset.value_or(out.size());
    // rawData goes out as it is, whatever the method. The CRC and uncompressed size still come
    // from data: 5 raw bytes with 100 bytes of data give sizes 5 and 100.
    const std::string data =
        e.rawData ? *e.rawData : (e.method == 8 ? Deflate(e.data) : e.data);
    const std::uint32_t crc = e.crc32.value_or(Crc32(e.data));
    const std::uint64_t compressed = e.compressedSize.value_or(data.size());
    const std::uint64_t uncompressed = e.uncompressedSize.value_or(e.data.size());
    const std::uint16_t flags =
        static_cast<std::uint16_t>(e.flags | (e.dataDescriptor ? 0x0008 : 0));
    const std::uint16_t needed = e.zip64 ? 45 : 20;

    // Local header: with a data descriptor, CRC and sizes are zero here.
    std::string localExtra;
    // The 32-bit size fields below then hold 0xFFFFFFFF, which sends the reader to this extra
    // field. Its payload is two 8-byte values, uncompressed size first.
    if (e.zip64) {
      Put(localExtra, 0x0001, 2);
      Put(localExtra, 16, 2);
      Put(localExtra, e.dataDescriptor ? 0 : uncompressed, 8);
      Put(localExtra, e.dataDescriptor ? 0 : compressed, 8);
    }
    std::string local;
    Put(local, e.localSignature.value_or(0x04034b50), 4);
    Put(local, needed, 2);
    Put(local, flags, 2);
    Put(local, e.method, 2);
    Put(local, 0x6000, 2);  // 12:00
    Put(local, 0x5A21, 2);  // 2025-01-01
    Put(local, e.dataDescriptor ? 0 : crc, 4);
    Put(local, e.zip64 ? 0xFFFFFFFF : (e.dataDescriptor ? 0 : compressed), 4);
    Put(local, e.zip64 ? 0xFFFFFFFF : (e.dataDescriptor ? 0 : uncompressed), 4);
    Put(local, e.name.size(), 2);
    Put(local, localExtra.size(), 2);
    local += e.name;
    local += localExtra;
    local += data;
    if (e.dataDescriptor) {
      if (e.descriptorSignature) {
        Put(local, 0x08074b50, 4);
      }
      // descriptorCrc32 changes only this copy, so it can disagree with the CRC in the central
      // header.
      Put(local, e.descriptorCrc32.value_or(crc), 4);
      Put(local, compressed, e.zip64 ? 8 : 4);
      Put(local, uncompressed, e.zip64 ? 8 : 4);
    }
    if (!e.localHeaderOffset) {
      out += local;
    }

    std::string centralExtra;
    // Unlike the local extra field this one also carries the offset, hence 24 bytes, and it holds
    // the real sizes even when a data descriptor is used.
    if (e.zip64) {
      Put(centralExtra, 0x0001, 2);
      Put(centralExtra, 24, 2);
      Put(centralExtra, uncompressed, 8);
      Put(centralExtra, compressed, 8);
      Put(centralExtra, offset, 8);
    }
    Put(directory, 0x02014b50, 4);
    Put(directory, (std::uint32_t{e.creatorSystem} << 8) | 63, 2);
    Put(directory, needed, 2);
    Put(directory, flags, 2);
    Put(directory, e.method, 2);
    Put(directory, 0x6000, 2);
    Put(directory, 0x5A21, 2);
    Put(directory, crc, 4);
    Put(directory, e.zip64 ? 0xFFFFFFFF : compressed, 4);
    Put(directory, e.zip64 ? 0xFFFFFFFF : uncompressed, 4);
    Put(directory, e.name.size(), 2);
    Put(directory, centralExtra.size(), 2);
    Put(directory, 0, 2);  // comment
    Put(directory, 0, 2);  // disk
    Put(directory, 0, 2);  // internal attributes
    Put(directory, e.externalAttributes, 4);
    Put(directory, e.zip64 ? 0xFFFFFFFF : offset, 4);
    directory += e.name;
    directory += centralExtra;
  }
  const std::uint64_t directoryOffset = out.size();
  out += directory;
  if (options.zip64End) {
    const std::uint64_t end64Offset = out.size();
    Put(out, 0x06064b50, 4);
    // The count leaves out the signature and this field itself: 2+2+4+4+8+8+8+8 = 44.
    Put(out, 44, 8);  // size of the rest of this record
    Put(out, 45, 2);
    Put(out, 45, 2);
    Put(out, 0, 4);
    Put(out, 0, 4);
    Put(out, entries.size(), 8);
    Put(out, entries.size(), 8);
    Put(out, directory.size(), 8);
    Put(out, directoryOffset, 8);
    // The locator has a fixed size and sits right before the end record, so a reader going
    // backwards finds the ZIP64 record through end64Offset.
    Put(out, 0x07064b50, 4);
    Put(out, 0, 4);
    Put(out, end64Offset, 8);
    Put(out, 1, 4);
  }
  Put(out, 0x06054b50, 4);
  Put(out, 0, 2);
  Put(out, 0, 2);
  Put(out, options.zip64End ? 0xFFFF : entries.size(), 2);
  Put(out, options.zip64End ? 0xFFFF : entries.size(), 2);
  Put(out, options.zip64End ? 0xFFFFFFFF : directory.size(), 4);
  Put(out, options.zip64End ? 0xFFFFFFFF : directoryOffset, 4);
  Put(out, options.comment.size(), 2);
  out += options.comment;
  return out;
}

std::string LocalRecord(const ZipEntry& entry) {
  const std::string zip = WriteZip(std::span(&entry, 1));
  // The directory, which follows the record, begins where the end record says.
  std::size_t directory = 0;
  // The offset is the four bytes before the two-byte comment length, so size() - 6 finds it only
  // while the archive comment is empty. The cast to unsigned char keeps bytes from 0x80 up from
  // being sign-extended. An entry with localHeaderOffset set yields an empty result.
  for (int i = 0; i < 4; ++i) {
    directory |= std::size_t{static_cast<unsigned char>(zip[zip.size() - 6 + i])} << (8 * i);
  }
  return zip.substr(0, directory);
}

}  // namespace quorvel::testing
