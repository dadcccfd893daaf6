// The end records and the central directory, read once when an archive is opened, and the
// local headers that say where each entry's data begins.
#include <algorithm>
#include <limits>
#include <numeric>

#include "internal/zip/reader.h"

namespace quorvel::zip {
namespace {

// Appends length bytes at offset to out, in window-sized pieces. Only the end records and the
// directory are read this way: bytes missing there make a damaged archive.
template <typename Byte>
Status Append(ArchiveState& archive, std::uint64_t offset, std::size_t length, std::vector<Byte>& out) {
  while (length > 0) {
    auto piece = TRY(Fetch(archive, archive.window, offset, std::min(length, kWindowSize), false));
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
Result<std::uint64_t> FindEnd(ArchiveState& archive, Directory& directory) {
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
Status ApplyZip64End(ArchiveState& archive, std::uint64_t endOffset, Directory& directory) {
  const bool needRecords = directory.records == 0xFFFF;
  const bool needSize = directory.size == 0xFFFFFFFF;
  const bool needOffset = directory.offset == 0xFFFFFFFF;
  if ((!needRecords && !needSize && !needOffset) || endOffset < kEnd64LocatorLength) {
    return {};
  }
  Fields locator{TRY(FetchExact(archive, archive.window, endOffset - kEnd64LocatorLength,
                                kEnd64LocatorLength))};
  if (locator.U32() != kEnd64LocatorSignature) {
    return {};  // a plain archive whose values happen to be all ones
  }
  locator.Skip(4);
  const std::uint64_t end64Offset = locator.U64();
  if (end64Offset > archive.size || archive.size - end64Offset < kEnd64Length) {
    return NotValid();
  }
  Fields end64{TRY(FetchExact(archive, archive.window, end64Offset, kEnd64Length))};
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
Result<std::uint64_t> ReadDirectory(ArchiveState& archive, const Directory& directory,
                                    std::vector<Entry>& entries) {
  // Every record takes at least 46 bytes: a count beyond that is a damaged end record.
  if (directory.offset > archive.size ||
      directory.records > (archive.size - directory.offset) / kCentralHeaderLength) {
    return NotValid();
  }
  // A damaged count must not reserve memory for records that are not there.
  const auto expected = static_cast<std::size_t>(std::min<std::uint64_t>(directory.records, 4096));
  entries.reserve(expected);
  std::vector<NamePlace> places;
  places.reserve(expected);
  std::vector<std::byte> extra;
  std::uint64_t offset = directory.offset;
  for (;;) {
    // Records follow one another until another signature (the end records) comes.
    auto head = TRY(Fetch(archive, archive.window, offset, kCentralHeaderLength, true));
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
    entries.push_back(entry);
  }
  // Writers that do not know ZIP64 keep only the low 16 bits of a larger count.
  const std::uint64_t found = entries.size();
  if (directory.recordsFromZip64 ? found != directory.records
                                 : (found & 0xFFFF) != directory.records) {
    return NotValid();
  }
  // The names are complete now: point the entries at them.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries[i].name = std::string_view(archive.names.data() + places[i].offset,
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
Status LocateData(ArchiveState& archive, std::span<const Entry> entries,
                  std::uint64_t directoryBegin, std::uint64_t directoryEnd) {
  const std::size_t count = entries.size();
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return entries[a].localHeaderOffset < entries[b].localHeaderOffset;
  });
  archive.dataOffsets.assign(count, 0);
  std::uint64_t reach = 0;  // the end of the furthest entry so far
  for (const std::size_t i : order) {
    const Entry& entry = entries[i];
    Fields header{
        TRY(Fetch(archive, archive.window, entry.localHeaderOffset, kLocalHeaderLength, true))};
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
  archive.state.reset(new ArchiveState);
  ArchiveState& state = *archive.state;
  state.source = source;
  if (source.file != nullptr) {
    state.size = TRY(fs::Size(*source.file));
  } else {
    state.size = source.memory.size();
  }
  Directory directory;
  const std::uint64_t endOffset = TRY(FindEnd(state, directory));
  TRY(ApplyZip64End(state, endOffset, directory));
  const std::uint64_t directoryEnd = TRY(ReadDirectory(state, directory, archive.entries));
  TRY(LocateData(state, archive.entries, directory.offset, directoryEnd));
  return archive;
}

void StateDeleter::operator()(ArchiveState* state) const { delete state; }

}  // namespace quorvel::zip
