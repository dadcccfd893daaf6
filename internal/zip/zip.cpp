#include "internal/zip/zip.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

namespace quorvel::zip {

struct Inflater {
  z_stream stream{};
  bool ready = false;
};

void InflaterDeleter::operator()(Inflater* inflater) const {
  if (inflater->ready) {
    inflateEnd(&inflater->stream);
  }
  delete inflater;
}

namespace {

// Reads of the archive go through a window of this size (the local header, the start of the
// data and, for small entries, the next entries come with one read).
constexpr std::size_t kWindowSize = 64 * 1024;
// Pieces of stored data at least this large are read straight into the caller's buffer.
constexpr std::size_t kDirectReadSize = 32 * 1024;
// The decompressor's history; inflateBack takes exactly this much as its window.
constexpr std::size_t kDeflateWindowSize = std::size_t{1} << MAX_WBITS;

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEnd64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kDataDescriptorSignature = 0x08074b50;

constexpr std::size_t kLocalHeaderLength = 30;
constexpr std::size_t kCentralHeaderLength = 46;
constexpr std::size_t kEndLength = 22;
constexpr std::size_t kEnd64LocatorLength = 20;
constexpr std::size_t kEnd64Length = 56;
// CRC-32 and two 32-bit sizes; a signature or 64-bit sizes make it longer.
constexpr std::uint64_t kShortestDataDescriptor = 12;
constexpr std::uint16_t kZip64ExtraId = 0x0001;

std::unexpected<Error> NotValid() { return Fail("zip: not a valid zip file"); }
std::unexpected<Error> UnexpectedEnd() { return Fail("unexpected EOF"); }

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

// Up to `want` bytes at offset (fewer only at the end of the archive, none past it). With
// `exact`, the window is refilled when it holds fewer than `want` of them; want <= kWindowSize.
Result<std::span<const std::byte>> Fetch(Archive& archive, std::uint64_t offset, std::size_t want,
                                         bool exact) {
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
  if (offset >= archive.windowOffset && offset < archive.windowOffset + archive.windowLength) {
    const auto skip = static_cast<std::size_t>(offset - archive.windowOffset);
    const std::size_t held = archive.windowLength - skip;
    if (held >= want || !exact) {
      return std::span<const std::byte>(archive.window).subspan(skip, std::min(held, want));
    }
  }
  if (archive.window.empty()) {
    archive.window.resize(kWindowSize);
  }
  const auto fill = static_cast<std::size_t>(std::min<std::uint64_t>(kWindowSize, left));
  archive.windowOffset = offset;
  archive.windowLength = 0;
  while (archive.windowLength < fill) {
    auto n = fs::ReadAt(*archive.source.file,
                        std::span(archive.window).subspan(archive.windowLength,
                                                          fill - archive.windowLength),
                        offset + archive.windowLength);
    if (!n) {
      archive.windowLength = 0;
      return std::unexpected(n.error());
    }
    if (*n == 0) {
      break;  // the file is shorter than it was
    }
    archive.windowLength += *n;
  }
  return std::span<const std::byte>(archive.window).subspan(0, std::min(archive.windowLength, want));
}

Result<std::span<const std::byte>> FetchExact(Archive& archive, std::uint64_t offset,
                                              std::size_t want) {
  auto bytes = TRY(Fetch(archive, offset, want, true));
  if (bytes.size() < want) {
    return UnexpectedEnd();
  }
  return bytes;
}

// Appends length bytes at offset to out, in window-sized pieces. Only the end records and the
// directory are read this way: bytes missing there make a damaged archive.
template <typename Byte>
Status Append(Archive& archive, std::uint64_t offset, std::size_t length, std::vector<Byte>& out) {
  while (length > 0) {
    auto piece = TRY(Fetch(archive, offset, std::min(length, kWindowSize), false));
    if (piece.empty()) {
      return NotValid();
    }
    const auto* begin = reinterpret_cast<const Byte*>(piece.data());
    out.insert(out.end(), begin, begin + piece.size());
    offset += piece.size();
    length -= piece.size();
  }
  return {};
}

struct Directory {
  std::uint64_t records = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  bool recordsFromZip64 = false;
};

// The end-of-central-directory record: the last signature whose comment fits in the file.
Result<std::uint64_t> FindEnd(Archive& archive, Directory& directory) {
  if (archive.size < kEndLength) {
    return NotValid();
  }
  const std::uint64_t tailLength = std::min<std::uint64_t>(archive.size, kEndLength + 0xFFFF);
  const std::uint64_t tailOffset = archive.size - tailLength;
  std::vector<std::byte> copy;
  std::span<const std::byte> tail;
  if (archive.source.file == nullptr) {
    tail = archive.source.memory.subspan(static_cast<std::size_t>(tailOffset));
  } else {
    copy.reserve(static_cast<std::size_t>(tailLength));
    TRY(Append(archive, tailOffset, static_cast<std::size_t>(tailLength), copy));
    tail = copy;
  }
  for (std::size_t i = tail.size() - kEndLength + 1; i-- > 0;) {
    Fields f{tail.subspan(i)};
    if (f.U32() != kEndSignature) {
      continue;
    }
    f.Skip(6);  // disk numbers, records on this disk
    const std::uint16_t records = f.U16();
    const std::uint32_t size = f.U32();
    const std::uint32_t offset = f.U32();
    const std::uint16_t commentLength = f.U16();
    if (i + kEndLength + commentLength > tail.size()) {
      continue;
    }
    directory.records = records;
    directory.size = size;
    directory.offset = offset;
    return tailOffset + i;
  }
  return NotValid();
}

// Where the 16- and 32-bit fields of the end record are all ones, the ZIP64 end record (found
// through its locator just before the end record) holds the real values.
Status ApplyZip64End(Archive& archive, std::uint64_t endOffset, Directory& directory) {
  const bool needRecords = directory.records == 0xFFFF;
  const bool needSize = directory.size == 0xFFFFFFFF;
  const bool needOffset = directory.offset == 0xFFFFFFFF;
  if ((!needRecords && !needSize && !needOffset) || endOffset < kEnd64LocatorLength) {
    return {};
  }
  Fields locator{TRY(FetchExact(archive, endOffset - kEnd64LocatorLength, kEnd64LocatorLength))};
  if (locator.U32() != kEnd64LocatorSignature) {
    return {};  // a plain archive whose values happen to be all ones
  }
  locator.Skip(4);
  const std::uint64_t end64Offset = locator.U64();
  if (end64Offset > archive.size || archive.size - end64Offset < kEnd64Length) {
    return NotValid();
  }
  Fields end64{TRY(FetchExact(archive, end64Offset, kEnd64Length))};
  if (end64.U32() != kEnd64Signature) {
    return NotValid();
  }
  end64.Skip(8 + 2 + 2 + 4 + 4 + 8);  // record size, versions, disk numbers, records on disk
  const std::uint64_t records = end64.U64();
  const std::uint64_t size = end64.U64();
  const std::uint64_t offset = end64.U64();
  if (needRecords) {
    directory.records = records;
    directory.recordsFromZip64 = true;
  }
  if (needSize) {
    directory.size = size;
  }
  if (needOffset) {
    directory.offset = offset;
  }
  return {};
}

// The ZIP64 extended-information field supplies, in this order, each of the uncompressed size,
// compressed size and local header offset whose 32-bit field is all ones.
Status ApplyZip64Extra(std::span<const std::byte> extra, Entry& entry) {
  bool needUncompressed = entry.uncompressedSize == 0xFFFFFFFF;
  bool needCompressed = entry.compressedSize == 0xFFFFFFFF;
  bool needOffset = entry.localHeaderOffset == 0xFFFFFFFF;
  Fields f{extra};
  while (f.bytes.size() >= 4) {
    const std::uint16_t id = f.U16();
    const std::uint16_t length = f.U16();
    if (length > f.bytes.size()) {
      break;
    }
    Fields field{f.bytes.subspan(0, length)};
    f.Skip(length);
    if (id != kZip64ExtraId) {
      continue;
    }
    if (needUncompressed) {
      needUncompressed = false;
      if (field.bytes.size() < 8) {
        return NotValid();
      }
      entry.uncompressedSize = field.U64();
    }
    if (needCompressed) {
      needCompressed = false;
      if (field.bytes.size() < 8) {
        return NotValid();
      }
      entry.compressedSize = field.U64();
    }
    if (needOffset) {
      needOffset = false;
      if (field.bytes.size() < 8) {
        return NotValid();
      }
      entry.localHeaderOffset = field.U64();
    }
  }
  // An uncompressed size of exactly 2^32-1 without a ZIP64 field is possible in a plain archive;
  // the other two all-ones values are not plausible.
  if (needCompressed || needOffset) {
    return NotValid();
  }
  return {};
}

struct NamePlace {
  std::size_t offset;
  std::size_t length;
};

// Reads the records and returns where the last one ends.
Result<std::uint64_t> ReadDirectory(Archive& archive, const Directory& directory) {
  // Every record takes at least 46 bytes: a count beyond that is a damaged end record.
  if (directory.offset > archive.size ||
      directory.records > (archive.size - directory.offset) / kCentralHeaderLength) {
    return NotValid();
  }
  // A damaged count must not reserve memory for records that are not there.
  const auto expected = static_cast<std::size_t>(std::min<std::uint64_t>(directory.records, 4096));
  archive.entries.reserve(expected);
  std::vector<NamePlace> places;
  places.reserve(expected);
  std::vector<std::byte> extra;
  std::uint64_t offset = directory.offset;
  for (;;) {
    // Records follow one another until another signature (the end records) comes.
    auto head = TRY(Fetch(archive, offset, kCentralHeaderLength, true));
    if (head.size() < kCentralHeaderLength) {
      break;
    }
    Fields f{head};
    if (f.U32() != kCentralHeaderSignature) {
      break;
    }
    Entry entry;
    entry.creatorSystem = static_cast<std::uint8_t>(f.U16() >> 8);
    f.Skip(2);  // version needed
    entry.flags = f.U16();
    entry.method = f.U16();
    f.Skip(4);  // modification time and date
    entry.crc32 = f.U32();
    entry.compressedSize = f.U32();
    entry.uncompressedSize = f.U32();
    const std::uint16_t nameLength = f.U16();
    const std::uint16_t extraLength = f.U16();
    const std::uint16_t commentLength = f.U16();
    f.Skip(4);  // disk number, internal attributes
    entry.externalAttributes = f.U32();
    entry.localHeaderOffset = f.U32();

    offset += kCentralHeaderLength;
    places.push_back({archive.names.size(), nameLength});
    TRY(Append(archive, offset, nameLength, archive.names));
    offset += nameLength;
    extra.clear();
    TRY(Append(archive, offset, extraLength, extra));
    offset += extraLength + std::uint64_t{commentLength};
    TRY(ApplyZip64Extra(extra, entry));
    archive.entries.push_back(entry);
  }
  // Writers that do not know ZIP64 keep only the low 16 bits of a larger count.
  const std::uint64_t found = archive.entries.size();
  if (directory.recordsFromZip64 ? found != directory.records
                                 : (found & 0xFFFF) != directory.records) {
    return NotValid();
  }
  // The names are complete now: point the entries at them.
  for (std::size_t i = 0; i < archive.entries.size(); ++i) {
    archive.entries[i].name = std::string_view(archive.names.data() + places[i].offset,
                                               places[i].length);
  }
  return offset;
}

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

// Reads every local header once, in the order of the file, and records where each entry's data
// begins. The bytes of each entry (header, name, extra field, data and, with flag bit 3, a data
// descriptor of at least 12 bytes) must not share a byte with another entry's or with the
// directory [directoryBegin, directoryEnd): many records pointing at one local record would let
// a small archive unpack to any size. An entry without a readable local header covers nothing;
// OpenEntry reports it.
Status LocateData(Archive& archive, std::uint64_t directoryBegin, std::uint64_t directoryEnd) {
  const std::size_t count = archive.entries.size();
  std::vector<std::size_t> order(count);
  for (std::size_t i = 0; i < count; ++i) {
    order[i] = i;
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return archive.entries[a].localHeaderOffset < archive.entries[b].localHeaderOffset;
  });
  archive.dataOffsets.assign(count, 0);
  std::uint64_t reach = 0;  // the end of the furthest entry so far
  for (const std::size_t i : order) {
    const Entry& entry = archive.entries[i];
    Fields header{TRY(Fetch(archive, entry.localHeaderOffset, kLocalHeaderLength, true))};
    if (header.bytes.size() < kLocalHeaderLength || header.U32() != kLocalHeaderSignature) {
      continue;
    }
    header.Skip(22);
    const std::uint16_t nameLength = header.U16();
    const std::uint16_t extraLength = header.U16();
    // The header lies inside the archive, so this cannot overflow.
    const std::uint64_t dataOffset =
        entry.localHeaderOffset + kLocalHeaderLength + nameLength + extraLength;
    std::uint64_t end = SaturatingAdd(dataOffset, entry.compressedSize);
    if ((entry.flags & kFlagDataDescriptor) != 0) {
      end = SaturatingAdd(end, kShortestDataDescriptor);
    }
    if (entry.localHeaderOffset < reach ||
        (entry.localHeaderOffset < directoryEnd && end > directoryBegin)) {
      return Fail("zip: entries overlap each other or the central directory");
    }
    reach = end;
    archive.dataOffsets[i] = dataOffset;
  }
  return {};
}

Result<std::size_t> FailReader(EntryReader& reader, Error error) {
  reader.failure = std::make_unique<Error>(error);
  return std::unexpected(std::move(error));
}

// The end of the data: sizes, data descriptor and CRC-32 in that order.
Result<std::size_t> Finish(EntryReader& reader) {
  const Entry& entry = reader.entry;
  if (reader.delivered != entry.uncompressedSize) {
    return FailReader(reader, Error{"unexpected EOF"});
  }
  if ((entry.flags & kFlagDataDescriptor) != 0) {
    // The descriptor follows the data; its signature is optional, its sizes are not used.
    const std::uint64_t at = reader.dataOffset + entry.compressedSize;
    auto head = Fetch(*reader.archive, at, 8, true);
    if (!head) {
      return FailReader(reader, head.error());
    }
    Fields f{*head};
    if (f.bytes.size() < 4) {
      return FailReader(reader, Error{"unexpected EOF"});
    }
    std::uint32_t crc = f.U32();
    if (crc == kDataDescriptorSignature) {
      if (f.bytes.size() < 4) {
        return FailReader(reader, Error{"unexpected EOF"});
      }
      crc = f.U32();
    }
    if (crc != entry.crc32 || reader.crc != entry.crc32) {
      return FailReader(reader, Error{"zip: checksum error"});
    }
  } else if (entry.crc32 != 0 && reader.crc != entry.crc32) {
    return FailReader(reader, Error{"zip: checksum error"});
  }
  reader.finished = true;
  return 0;
}

Error CorruptData(const z_stream& z) {
  return Error{std::string("zip: corrupt deflated data: ") +
               (z.msg != nullptr ? z.msg : "invalid data")};
}

// Hands out a piece of uncompressed data unless it runs past the recorded size.
Result<std::size_t> Deliver(EntryReader& reader, std::span<const std::byte> piece) {
  if (piece.size() > reader.entry.uncompressedSize - reader.delivered) {
    return FailReader(reader, Error{"zip: not a valid zip file"});
  }
  reader.delivered += piece.size();
  // zlib's crc32 answers 0 for a null buffer, which an empty piece may carry.
  if (!piece.empty()) {
    reader.crc = static_cast<std::uint32_t>(
        crc32_z(reader.crc, reinterpret_cast<const Bytef*>(piece.data()), piece.size()));
  }
  return piece.size();
}

Result<std::size_t> ReadStored(EntryReader& reader, std::span<std::byte> buffer) {
  Archive& archive = *reader.archive;
  const std::uint64_t left = reader.entry.compressedSize - reader.inputRead;
  if (left == 0) {
    return Finish(reader);
  }
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
  const std::uint64_t at = reader.dataOffset + reader.inputRead;
  std::size_t got = 0;
  if (archive.source.file != nullptr && want >= kDirectReadSize &&
      !(at >= archive.windowOffset && at < archive.windowOffset + archive.windowLength)) {
    // Large pieces go straight from the file into the caller's buffer.
    while (got < want) {
      auto n = fs::ReadAt(*archive.source.file, buffer.subspan(got, want - got), at + got);
      if (!n) {
        return FailReader(reader, n.error());
      }
      if (*n == 0) {
        break;
      }
      got += *n;
    }
  } else {
    auto piece = Fetch(archive, at, std::min(want, kWindowSize), false);
    if (!piece) {
      return FailReader(reader, piece.error());
    }
    std::memcpy(buffer.data(), piece->data(), piece->size());
    got = piece->size();
  }
  if (got == 0) {
    return FailReader(reader, Error{"unexpected EOF"});
  }
  reader.inputRead += got;
  return Deliver(reader, buffer.first(got));
}

Result<std::size_t> ReadDeflated(EntryReader& reader, std::span<std::byte> buffer) {
  z_stream& z = reader.archive->inflater->stream;
  if (reader.streamEnded) {
    return Finish(reader);
  }
  z.next_out = reinterpret_cast<Bytef*>(buffer.data());
  z.avail_out = static_cast<uInt>(std::min<std::size_t>(buffer.size(), 1u << 30));
  const uInt room = z.avail_out;
  // Fill the whole buffer: fewer, larger pieces mean fewer writes for the caller.
  while (z.avail_out > 0) {
    if (z.avail_in == 0) {
      const std::uint64_t left = reader.entry.compressedSize - reader.inputRead;
      if (left == 0) {
        if (z.avail_out < room) {
          break;  // deliver what came out; the next call reports the missing end
        }
        return FailReader(reader, Error{"unexpected EOF"});
      }
      auto piece = Fetch(*reader.archive, reader.dataOffset + reader.inputRead,
                         static_cast<std::size_t>(std::min<std::uint64_t>(left, kWindowSize)),
                         false);
      if (!piece) {
        return FailReader(reader, piece.error());
      }
      if (piece->empty()) {
        // The archive ends inside the data.
        if (z.avail_out < room) {
          break;
        }
        return FailReader(reader, Error{"unexpected EOF"});
      }
      reader.inputRead += piece->size();
      z.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(piece->data()));
      z.avail_in = static_cast<uInt>(piece->size());
    }
    const int status = inflate(&z, Z_NO_FLUSH);
    if (status == Z_STREAM_END) {
      reader.streamEnded = true;
      break;
    }
    if (status == Z_DATA_ERROR) {
      // What came out before the damage is delivered; the error comes with the next call.
      Error corrupt = CorruptData(z);
      const std::size_t before = room - z.avail_out;
      if (before == 0) {
        return FailReader(reader, std::move(corrupt));
      }
      auto delivered = Deliver(reader, buffer.first(before));
      if (delivered && !reader.failure) {
        reader.failure = std::make_unique<Error>(std::move(corrupt));
      }
      return delivered;
    }
    if (status == Z_MEM_ERROR) {
      return FailReader(reader, Error{"zip: out of memory"});
    }
    if (status != Z_OK && status != Z_BUF_ERROR) {
      return FailReader(reader, Error{"zip: inflate failed"});
    }
  }
  const std::size_t produced = room - z.avail_out;
  if (produced == 0) {
    return Finish(reader);
  }
  return Deliver(reader, buffer.first(produced));
}

}  // namespace

bool IsDirectory(const Entry& entry) {
  if (entry.name.ends_with('/')) {
    return true;
  }
  switch (entry.creatorSystem) {
    case 0:   // MS-DOS
    case 11:  // NTFS
    case 14:  // VFAT
      return (entry.externalAttributes & 0x10) != 0;
    case 3:   // Unix
    case 19:  // OS X
      return ((entry.externalAttributes >> 16) & 0xF000) == 0x4000;
    default:
      return false;
  }
}

Result<Archive> Open(Source source) {
  Archive archive;
  archive.source = source;
  if (source.file != nullptr) {
    archive.size = TRY(fs::Size(*source.file));
  } else {
    archive.size = source.memory.size();
  }
  Directory directory;
  const std::uint64_t endOffset = TRY(FindEnd(archive, directory));
  TRY(ApplyZip64End(archive, endOffset, directory));
  const std::uint64_t directoryEnd = TRY(ReadDirectory(archive, directory));
  TRY(LocateData(archive, directory.offset, directoryEnd));
  return archive;
}

Result<EntryReader> OpenEntry(Archive& archive, std::size_t index) {
  const Entry& entry = archive.entries[index];
  const std::uint64_t dataOffset = archive.dataOffsets[index];
  if (dataOffset == 0) {
    // Open found no local header here: either it is cut by the end of the archive, or its
    // signature is wrong.
    TRY(FetchExact(archive, entry.localHeaderOffset, kLocalHeaderLength));
    return NotValid();
  }
  if (entry.method != kStored && entry.method != kDeflated) {
    return Fail("zip: unsupported compression algorithm");
  }
  EntryReader reader;
  reader.archive = &archive;
  reader.entry = entry;
  reader.dataOffset = dataOffset;
  reader.crc = static_cast<std::uint32_t>(crc32_z(0, nullptr, 0));
  if (entry.compressedSize > std::numeric_limits<std::uint64_t>::max() - reader.dataOffset) {
    return NotValid();
  }
  if (entry.method == kDeflated) {
    if (!archive.inflater) {
      archive.inflater.reset(new Inflater);
      if (inflateInit2(&archive.inflater->stream, -MAX_WBITS) != Z_OK) {
        archive.inflater.reset();
        return Fail("zip: out of memory");
      }
      archive.inflater->ready = true;
    } else if (inflateReset(&archive.inflater->stream) != Z_OK) {
      return Fail("zip: inflate failed");
    }
    archive.inflater->stream.avail_in = 0;
    archive.inflater->stream.next_in = nullptr;
  }
  return reader;
}

Result<std::size_t> Read(EntryReader& reader, std::span<std::byte> buffer) {
  if (reader.failure) {
    return std::unexpected(*reader.failure);
  }
  if (reader.finished) {
    return 0;
  }
  if (buffer.empty()) {
    return 0;
  }
  if (reader.entry.method == kStored) {
    return ReadStored(reader, buffer);
  }
  return ReadDeflated(reader, buffer);
}

namespace {

// Entries at least this large (as recorded) are inflated by inflateBack in CopyTo.
constexpr std::uint64_t kInflateBackMinimum = 1u << 20;

// zlib 1.2.13's inflateBack takes a distance that reaches before the start of the stream, within
// the first window, from the stale end of its window instead of refusing it as inflate() does.
// Only the first window can be affected (later every distance lies in real history), so the
// first piece is decoded once more with inflate(), which only counts what comes out. Returns how
// many of the first `length` bytes are sound, and inflate()'s complaint if it stopped early.
struct Prefix {
  std::size_t sound = 0;
  std::unique_ptr<Error> error;
};

Result<Prefix> CheckPrefix(EntryReader& reader, std::size_t length) {
  Archive& archive = *reader.archive;
  z_stream& z = archive.inflater->stream;
  if (inflateReset(&z) != Z_OK) {
    return Fail("zip: inflate failed");
  }
  // Not through the archive's window: inflateBack's input still points into it.
  std::byte input[4096];
  std::byte output[4096];
  std::uint64_t taken = 0;
  Prefix prefix;
  z.avail_in = 0;
  while (prefix.sound < length) {
    if (z.avail_in == 0) {
      const std::uint64_t left = reader.entry.compressedSize - taken;
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof input));
      const std::uint64_t at = reader.dataOffset + taken;
      std::size_t got = 0;
      if (archive.source.file == nullptr) {
        if (at < archive.size) {
          got = static_cast<std::size_t>(std::min<std::uint64_t>(want, archive.size - at));
          std::memcpy(input, archive.source.memory.data() + at, got);
        }
      } else if (want > 0) {
        got = TRY(fs::ReadAt(*archive.source.file, std::span(input, want), at));
      }
      if (got == 0) {
        break;  // the input ends here for inflateBack too
      }
      taken += got;
      z.next_in = reinterpret_cast<Bytef*>(input);
      z.avail_in = static_cast<uInt>(got);
    }
    z.next_out = reinterpret_cast<Bytef*>(output);
    z.avail_out = static_cast<uInt>(std::min(sizeof output, length - prefix.sound));
    const uInt room = z.avail_out;
    const int status = inflate(&z, Z_NO_FLUSH);
    prefix.sound += room - z.avail_out;
    if (status == Z_STREAM_END) {
      break;
    }
    if (status == Z_DATA_ERROR) {
      prefix.error = std::make_unique<Error>(CorruptData(z));
      break;
    }
    if (status != Z_OK && status != Z_BUF_ERROR) {
      return Fail("zip: inflate failed");
    }
  }
  return prefix;
}

// inflateBack's ends: compressed data comes from the archive's window, uncompressed data goes
// from zlib's window (the caller's buffer) straight into the file.
struct BackSink {
  EntryReader* reader;
  fs::File* out;
  bool firstChecked = false;
  std::unique_ptr<Error> error;  // why in() or out() stopped, when it was not the data's end
};

unsigned BackIn(void* context, unsigned char** data) {
  auto& sink = *static_cast<BackSink*>(context);
  EntryReader& reader = *sink.reader;
  const std::uint64_t left = reader.entry.compressedSize - reader.inputRead;
  if (left == 0) {
    return 0;
  }
  auto piece = Fetch(*reader.archive, reader.dataOffset + reader.inputRead,
                     static_cast<std::size_t>(std::min<std::uint64_t>(left, kWindowSize)), false);
  if (!piece) {
    sink.error = std::make_unique<Error>(piece.error());
    return 0;
  }
  reader.inputRead += piece->size();
  *data = const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>(piece->data()));
  return static_cast<unsigned>(piece->size());
}

bool WritePiece(BackSink& sink, std::span<const std::byte> piece) {
  auto delivered = Deliver(*sink.reader, piece);
  if (!delivered) {
    sink.error = std::make_unique<Error>(delivered.error());
    return false;
  }
  if (auto written = fs::WriteAll(*sink.out, piece); !written) {
    sink.error = std::make_unique<Error>(written.error());
    return false;
  }
  return true;
}

int BackOut(void* context, unsigned char* data, unsigned length) {
  auto& sink = *static_cast<BackSink*>(context);
  if (sink.error) {
    return 1;  // the stream already failed; zlib flushes its window once more on the way out
  }
  auto piece = std::as_bytes(std::span(data, length));
  if (!sink.firstChecked) {
    sink.firstChecked = true;
    auto prefix = CheckPrefix(*sink.reader, length);
    if (!prefix) {
      sink.error = std::make_unique<Error>(prefix.error());
      return 1;
    }
    if (prefix->sound < length) {
      // What came out before the damage is delivered, as Read does.
      if (prefix->sound > 0 && !WritePiece(sink, piece.first(prefix->sound))) {
        return 1;
      }
      sink.error = prefix->error ? std::move(prefix->error)
                                 : std::make_unique<Error>(Error{"zip: inflate failed"});
      return 1;
    }
  }
  return WritePiece(sink, piece) ? 0 : 1;
}

}  // namespace

Status CopyTo(EntryReader& reader, fs::File& out, std::span<std::byte> buffer) {
  const bool fresh = reader.inputRead == 0 && reader.delivered == 0 && !reader.finished &&
                     !reader.failure && reader.archive->inflater;
  if (reader.entry.method != kDeflated || buffer.size() < kDeflateWindowSize || !fresh ||
      reader.entry.uncompressedSize < kInflateBackMinimum) {
    for (;;) {
      const std::size_t n = TRY(Read(reader, buffer));
      if (n == 0) {
        return {};
      }
      TRY(fs::WriteAll(out, buffer.first(n)));
    }
  }
  // inflateBack makes the caller's buffer zlib's window and writes from it, which saves
  // inflate()'s copy of every byte into a window of its own.
  z_stream z{};
  if (inflateBackInit(&z, MAX_WBITS, reinterpret_cast<unsigned char*>(buffer.data())) != Z_OK) {
    return Fail("zip: out of memory");
  }
  BackSink sink{.reader = &reader, .out = &out, .firstChecked = false, .error = nullptr};
  z.next_in = nullptr;
  z.avail_in = 0;
  const int status = inflateBack(&z, BackIn, &sink, BackOut, &sink);
  const Error corrupt = status == Z_DATA_ERROR ? CorruptData(z) : Error{};
  inflateBackEnd(&z);
  if (status == Z_STREAM_END && !sink.error) {
    reader.streamEnded = true;
    TRY(Finish(reader));
    return {};
  }
  if (sink.error) {
    // inflateBack cannot be resumed: later reads repeat the error.
    if (!reader.failure) {
      reader.failure = std::make_unique<Error>(*sink.error);
    }
    return std::unexpected(*sink.error);
  }
  if (status == Z_DATA_ERROR) {
    return std::unexpected(FailReader(reader, corrupt).error());
  }
  // in() had nothing more: the compressed data ended before the deflate stream did.
  return std::unexpected(FailReader(reader, Error{"unexpected EOF"}).error());
}

}  // namespace quorvel::zip
