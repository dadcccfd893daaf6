// Copying an entry's data into a file. A large deflated entry is inflated by inflateBack with
// the caller's buffer as the decompressor's window, so that its data passes through that one
// buffer only.
#include <algorithm>
#include <optional>

#include "internal/zip/reader.h"

namespace quorvel::zip {
namespace {

// The decompressor's history; inflateBack takes exactly this much as its window.
constexpr std::size_t kDeflateWindowSize = std::size_t{1} << MAX_WBITS;

// Entries at least this large (as recorded) are inflated by inflateBack in CopyTo.
constexpr std::uint64_t kInflateBackMinimum = 1u << 20;

// zlib 1.2.13's inflateBack takes a distance that reaches before the start of the stream, within
// the first window, from the stale end of its window instead of refusing it as inflate() does.
// Only the first window can be affected (later every distance lies in real history), so the
// first piece is decoded once more with inflate(), which only counts what comes out. Returns how
// many of the first `length` bytes are sound, and inflate()'s complaint if it stopped early.
struct Prefix {
  std::size_t sound = 0;
  std::optional<Error> error;
};

Result<Prefix> CheckPrefix(ReaderState& reader, std::size_t length) {
  ArchiveState& archive = *reader.archive;
  z_stream& z = archive.inflater;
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
      const std::size_t got = TRY(ReadAround(archive, at, std::span(input, want)));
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
      prefix.error = CorruptData(z);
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
  ReaderState* reader;
  fs::File* out;
  bool firstChecked = false;
  std::optional<Error> error;  // why in() or out() stopped, when it was not the data's end
};

unsigned BackIn(void* context, unsigned char** data) {
  auto& sink = *static_cast<BackSink*>(context);
  ReaderState& reader = *sink.reader;
  const std::uint64_t left = reader.entry.compressedSize - reader.inputRead;
  if (left == 0) {
    return 0;
  }
  auto piece = Fetch(*reader.archive, reader.dataOffset + reader.inputRead,
                     static_cast<std::size_t>(std::min<std::uint64_t>(left, kWindowSize)), false);
  if (!piece) {
    sink.error = piece.error();
    return 0;
  }
  reader.inputRead += piece->size();
  *data = const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>(piece->data()));
  return static_cast<unsigned>(piece->size());
}

bool WritePiece(BackSink& sink, std::span<const std::byte> piece) {
  auto delivered = Deliver(*sink.reader, piece);
  if (!delivered) {
    sink.error = delivered.error();
    return false;
  }
  if (auto written = fs::WriteAll(*sink.out, piece); !written) {
    sink.error = written.error();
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
      sink.error = prefix.error();
      return 1;
    }
    if (prefix->sound < length) {
      // What came out before the damage is delivered, as Read does.
      if (prefix->sound > 0 && !WritePiece(sink, piece.first(prefix->sound))) {
        return 1;
      }
      sink.error = prefix->error.value_or(Error{"zip: inflate failed"});
      return 1;
    }
  }
  return WritePiece(sink, piece) ? 0 : 1;
}

}  // namespace

Status CopyTo(EntryReader& entryReader, fs::File& out, std::span<std::byte> buffer) {
  ReaderState& reader = *entryReader.state;
  const bool fresh = reader.inputRead == 0 && reader.delivered == 0 && !reader.finished &&
                     !reader.failure && reader.archive->inflaterReady;
  if (reader.entry.method != kDeflated || buffer.size() < kDeflateWindowSize || !fresh ||
      reader.entry.uncompressedSize < kInflateBackMinimum) {
    for (;;) {
      const std::size_t n = TRY(Read(entryReader, buffer));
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
  BackSink sink{.reader = &reader, .out = &out, .firstChecked = false, .error = std::nullopt};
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
      reader.failure = *sink.error;
    }
    return std::unexpected(*sink.error);
  }
  if (status == Z_DATA_ERROR) {
    return FailReader(reader, corrupt);
  }
  // in() had nothing more: the compressed data ended before the deflate stream did.
  return FailReader(reader, Error{"unexpected EOF"});
}


}  // namespace quorvel::zip
