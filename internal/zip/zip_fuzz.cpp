// Fuzzes the ZIP reader over an archive in memory: opening, and reading every entry's data with
// two buffer sizes. Besides memory errors it checks the stream's promises: never more bytes than
// recorded, a clean end only after exactly the recorded number of bytes, and the same end (the
// same error, or the same bytes) whatever the size of the pieces asked for.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "internal/zip/zip.h"

namespace {

using namespace quorvel;

constexpr std::uint64_t kMaxChecked = 8u << 20;  // a small input may promise gigabytes

struct Outcome {
  zip::Progress progress;
  std::string error;
  bool ended = false;  // a clean end or an error, not the kMaxChecked cut
};

Outcome ReadAll(zip::Archive& archive, std::size_t index, std::vector<std::byte>& buffer) {
  const zip::Entry& entry = archive.entries[index];
  Outcome outcome;
  auto reader = zip::OpenEntry(archive, index);
  if (!reader) {
    outcome.error = reader.error().message;
    outcome.ended = true;
    return outcome;
  }
  for (;;) {
    auto n = zip::Read(*reader, buffer);
    outcome.progress = zip::ProgressOf(*reader);
    if (!n) {
      outcome.error = n.error().message;
      outcome.ended = true;
      return outcome;
    }
    if (outcome.progress.delivered > entry.uncompressedSize) {
      __builtin_trap();  // delivered more than recorded
    }
    if (*n == 0) {
      if (outcome.progress.delivered != entry.uncompressedSize) {
        __builtin_trap();  // ended well with a size other than the recorded one
      }
      outcome.ended = true;
      return outcome;
    }
    if (outcome.progress.delivered > kMaxChecked) {
      return outcome;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto archive = zip::Open(zip::Source{.file = nullptr, .memory = std::as_bytes(std::span(data, size))});
  if (!archive) {
    return 0;
  }
  std::vector<std::byte> large(32 * 1024);
  std::vector<std::byte> small(1000);
  for (std::size_t index = 0; index < archive->entries.size() && index < 64; ++index) {
    (void)zip::IsDirectory(archive->entries[index]);  // run for the sanitizers only
    const Outcome inLarge = ReadAll(*archive, index, large);
    if (!inLarge.ended || archive->entries[index].uncompressedSize > kMaxChecked) {
      continue;
    }
    const Outcome inSmall = ReadAll(*archive, index, small);
    // The piece that crosses the recorded size is held back, so after an error the counts
    // depend on the piece size; the error does not, and a clean end is the same bytes.
    if (inLarge.error != inSmall.error ||
        (inLarge.error.empty() && (inLarge.progress.delivered != inSmall.progress.delivered ||
                                   inLarge.progress.crc32 != inSmall.progress.crc32))) {
      __builtin_trap();  // the two piece sizes disagree
    }
  }
  return 0;
}
