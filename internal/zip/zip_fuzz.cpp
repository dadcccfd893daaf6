// Fuzzes the ZIP reader over an archive in memory: opening, and reading every entry's data both
// with Read and with CopyTo. Besides memory errors it checks the stream's promises: never more
// bytes than recorded, a clean end only after exactly the recorded number of bytes, and the same
// bytes and the same error from both ways of reading.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "internal/fs/fs.h"
#include "internal/zip/zip.h"

namespace {

using namespace quorvel;

constexpr std::uint64_t kMaxChecked = 8u << 20;  // a small input may promise gigabytes

struct Outcome {
  std::uint64_t delivered = 0;
  std::uint32_t crc = 0;
  std::string error;
};

Outcome ByRead(zip::Archive& archive, std::size_t index, std::vector<std::byte>& buffer) {
  const zip::Entry& entry = archive.entries[index];
  Outcome outcome;
  auto reader = zip::OpenEntry(archive, index);
  if (!reader) {
    outcome.error = reader.error().message;
    return outcome;
  }
  for (;;) {
    auto n = zip::Read(*reader, buffer);
    if (!n) {
      outcome.error = n.error().message;
      break;
    }
    if (*n == 0) {
      if (zip::ProgressOf(*reader).delivered != entry.uncompressedSize) {
        __builtin_trap();  // ended well with a size other than the recorded one
      }
      break;
    }
    if (zip::ProgressOf(*reader).delivered > entry.uncompressedSize) {
      __builtin_trap();  // delivered more than recorded
    }
    if (zip::ProgressOf(*reader).delivered > kMaxChecked) {
      break;
    }
  }
  outcome.delivered = zip::ProgressOf(*reader).delivered;
  outcome.crc = zip::ProgressOf(*reader).crc32;
  return outcome;
}

Outcome ByCopy(zip::Archive& archive, std::size_t index, fs::File& sink,
               std::vector<std::byte>& buffer) {
  Outcome outcome;
  auto reader = zip::OpenEntry(archive, index);
  if (!reader) {
    outcome.error = reader.error().message;
    return outcome;
  }
  if (auto copied = zip::CopyTo(*reader, sink, buffer); !copied) {
    outcome.error = copied.error().message;
  }
  outcome.delivered = zip::ProgressOf(*reader).delivered;
  outcome.crc = zip::ProgressOf(*reader).crc32;
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fs::File sink = [] {
    auto file = fs::Create("/dev/null");
    if (!file) {
      __builtin_trap();
    }
    return std::move(*file);
  }();
  auto archive = zip::Open(zip::Source{.file = nullptr, .memory = std::as_bytes(std::span(data, size))});
  if (!archive) {
    return 0;
  }
  std::vector<std::byte> buffer(32 * 1024);
  for (std::size_t index = 0; index < archive->entries.size() && index < 64; ++index) {
    const zip::Entry& entry = archive->entries[index];
    (void)zip::IsDirectory(entry);  // run for the sanitizers only
    const Outcome read = ByRead(*archive, index, buffer);
    if (entry.uncompressedSize > kMaxChecked) {
      continue;
    }
    const Outcome copied = ByCopy(*archive, index, sink, buffer);
    if (read.error != copied.error || read.delivered != copied.delivered ||
        read.crc != copied.crc) {
      __builtin_trap();  // the two ways of reading disagree
    }
  }
  return 0;
}
