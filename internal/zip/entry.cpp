// The data of one entry as a stream: stored bytes or inflated ones, checked against the recorded
// size and CRC-32 as they are handed out.
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "internal/zip/reader.h"

namespace quorvel::zip {
namespace {

// Pieces of stored data at least this large are read straight into the caller's buffer.
constexpr std::size_t kDirectReadSize = 32 * 1024;

// Records the failure, which every later Read repeats, and returns it.
std::unexpected<Error> FailReader(ReaderState& reader, Error error) {
  reader.failure = error;
  return std::unexpected(std::move(error));
}
std::unexpected<Error> FailReader(ReaderState& reader, std::unexpected<Error> failure) {
  return FailReader(reader, std::move(failure).error());
}

// Hands out a piece of uncompressed data unless it runs past the recorded size.
Result<std::size_t> Deliver(ReaderState& reader, std::span<const std::byte> piece) {
  if (piece.size() > reader.entry.uncompressedSize - reader.delivered) {
    return FailReader(reader, NotValid());
  }
  reader.delivered += piece.size();
  // zlib's crc32 answers 0 for a null buffer, which an empty piece may carry.
  if (!piece.empty() && !reader.crcLeft) {
    reader.crc = static_cast<std::uint32_t>(
        crc32_z(reader.crc, reinterpret_cast<const Bytef*>(piece.data()), piece.size()));
  }
  return piece.size();
}

// The end of the data: sizes, data descriptor and CRC-32 in that order; 0 when they pass.
Result<std::size_t> Finish(ReaderState& reader) {
  const Entry& entry = reader.entry;
  if (reader.delivered != entry.uncompressedSize) {
    return FailReader(reader, UnexpectedEnd());
  }
  if ((entry.flags & kFlagDataDescriptor) != 0) {
    // The descriptor follows the data; its signature is optional, its sizes are not used.
    const std::uint64_t at = reader.dataOffset + entry.compressedSize;
    auto head = Fetch(*reader.archive, reader.cursor->window, at, 8, true);
    if (!head) {
      return FailReader(reader, head.error());
    }
    Fields f{*head};
    if (f.bytes.size() < 4) {
      return FailReader(reader, UnexpectedEnd());
    }
    std::uint32_t crc = f.U32();
    if (crc == kDataDescriptorSignature) {
      if (f.bytes.size() < 4) {
        return FailReader(reader, UnexpectedEnd());
      }
      crc = f.U32();
    }
    if (crc != entry.crc32 || (!reader.crcLeft && reader.crc != entry.crc32)) {
      return FailReader(reader, ChecksumError());
    }
  } else if (!reader.crcLeft && entry.crc32 != 0 && reader.crc != entry.crc32) {
    return FailReader(reader, ChecksumError());
  }
  reader.finished = true;
  return 0;
}

Error CorruptData(const z_stream& z) {
  return Error{std::string("zip: corrupt deflated data: ") +
               (z.msg != nullptr ? z.msg : "invalid data")};
}

// Every piece is as large as the buffer (smaller only at the end of the data or of the archive),
// whatever the cursor's window held before: the bytes delivered before an excess do not depend
// on what was read earlier through the same cursor.
Result<std::size_t> ReadStored(ReaderState& reader, std::span<std::byte> buffer) {
  const ArchiveState& archive = *reader.archive;
  Window& window = reader.cursor->window;
  const std::uint64_t left = reader.entry.compressedSize - reader.inputRead;
  if (left == 0) {
    return Finish(reader);
  }
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
  const std::uint64_t at = reader.dataOffset + reader.inputRead;
  std::size_t got = 0;
  if (archive.source.file != nullptr && want >= kDirectReadSize && !InWindow(window, at)) {
    // Large pieces go straight from the file into the caller's buffer.
    auto n = ReadAround(archive, at, buffer.first(want));
    if (!n) {
      return FailReader(reader, n.error());
    }
    got = *n;
  } else {
    // From the window as far as it holds the piece, the rest around it.
    auto piece = Fetch(archive, window, at, std::min(want, kWindowSize), false);
    if (!piece) {
      return FailReader(reader, piece.error());
    }
    got = piece->size();
    if (got > 0) {  // an empty piece may carry no address, which memcpy must not get
      std::memcpy(buffer.data(), piece->data(), got);
    }
    if (got > 0 && got < want) {
      auto rest = ReadAround(archive, at + got, buffer.subspan(got, want - got));
      if (!rest) {
        return FailReader(reader, rest.error());
      }
      got += *rest;
    }
  }
  if (got == 0) {
    return FailReader(reader, UnexpectedEnd());
  }
  reader.inputRead += got;
  return Deliver(reader, buffer.first(got));
}

Result<std::size_t> ReadDeflated(ReaderState& reader, std::span<std::byte> buffer) {
  z_stream& z = reader.cursor->inflater;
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
        return FailReader(reader, UnexpectedEnd());
      }
      auto piece = Fetch(*reader.archive, reader.cursor->window,
                         reader.dataOffset + reader.inputRead,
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
        return FailReader(reader, UnexpectedEnd());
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
        reader.failure = std::move(corrupt);
      }
      return delivered;
    }
    if (status == Z_MEM_ERROR) {
      return FailReader(reader, OutOfMemory());
    }
    if (status != Z_OK && status != Z_BUF_ERROR) {
      return FailReader(reader, InflateFailed());
    }
  }
  const std::size_t produced = room - z.avail_out;
  if (produced == 0) {
    return Finish(reader);
  }
  return Deliver(reader, buffer.first(produced));
}

}  // namespace

Cursor MakeCursor() {
  return Cursor{.state = std::unique_ptr<CursorState, StateDeleter>(new CursorState)};
}

Status CheckEntry(const Archive& archive, std::size_t index) {
  const ArchiveState& state = *archive.state;
  const Entry& entry = archive.entries[index];
  const std::uint64_t dataOffset = state.dataOffsets[index];
  if (dataOffset == 0) {
    // Open found no local header here: either it is cut by the end of the archive, or its
    // signature is wrong.
    Window window;
    TRY(FetchExact(state, window, entry.localHeaderOffset, kLocalHeaderLength));
    return NotValid();
  }
  if (entry.method != kStored && entry.method != kDeflated) {
    return UnsupportedMethod();
  }
  if (entry.compressedSize > std::numeric_limits<std::uint64_t>::max() - dataOffset) {
    return NotValid();
  }
  return {};
}

namespace {

Result<EntryReader> OpenThrough(const Archive& archive, std::size_t index, CursorState& state) {
  TRY(CheckEntry(archive, index));
  const Entry& entry = archive.entries[index];
  if (entry.method == kDeflated) {
    if (!state.inflaterReady) {
      if (inflateInit2(&state.inflater, -MAX_WBITS) != Z_OK) {
        return OutOfMemory();
      }
      state.inflaterReady = true;
    } else if (inflateReset(&state.inflater) != Z_OK) {
      return InflateFailed();
    }
    state.inflater.avail_in = 0;
    state.inflater.next_in = nullptr;
  }
  EntryReader reader;
  reader.state.reset(new ReaderState{
      .archive = archive.state.get(),
      .cursor = &state,
      .entry = entry,
      .dataOffset = archive.state->dataOffsets[index],
      .crc = static_cast<std::uint32_t>(crc32_z(0, nullptr, 0)),
  });
  return reader;
}

}  // namespace

Result<EntryReader> OpenEntry(const Archive& archive, std::size_t index, Cursor& cursor) {
  return OpenThrough(archive, index, *cursor.state);
}

Result<EntryReader> OpenEntry(Archive& archive, std::size_t index) {
  ArchiveState& state = *archive.state;
  if (!state.cursor) {
    state.cursor.reset(new CursorState);
  }
  return OpenThrough(archive, index, *state.cursor);
}

Result<std::size_t> Read(EntryReader& entryReader, std::span<std::byte> buffer) {
  ReaderState& reader = *entryReader.state;
  if (reader.failure) {
    return std::unexpected(*reader.failure);
  }
  if (reader.finished || buffer.empty()) {
    return 0;
  }
  if (reader.entry.method == kStored) {
    return ReadStored(reader, buffer);
  }
  return ReadDeflated(reader, buffer);
}

Status CopyTo(EntryReader& reader, fs::File& out, std::span<std::byte> buffer) {
  for (;;) {
    const std::size_t n = TRY(Read(reader, buffer));
    if (n == 0) {
      return {};
    }
    TRY(fs::WriteAll(out, buffer.first(n)));
  }
}

void LeaveChecksum(EntryReader& reader) { reader.state->crcLeft = true; }

std::uint32_t Crc32(std::uint32_t crc, std::span<const std::byte> bytes) {
  if (bytes.empty()) {
    return crc;  // zlib's crc32 answers 0 for a null buffer, which an empty span may carry
  }
  return static_cast<std::uint32_t>(
      crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

Status CheckChecksum(const EntryReader& reader, std::uint32_t crc) {
  const Entry& entry = reader.state->entry;
  const bool recorded = (entry.flags & kFlagDataDescriptor) != 0 || entry.crc32 != 0;
  if (recorded && crc != entry.crc32) {
    return ChecksumError();
  }
  return {};
}

Progress ProgressOf(const EntryReader& reader) {
  return Progress{.delivered = reader.state->delivered, .crc32 = reader.state->crc};
}

void StateDeleter::operator()(ReaderState* state) const { delete state; }
void StateDeleter::operator()(CursorState* state) const { delete state; }

}  // namespace quorvel::zip
