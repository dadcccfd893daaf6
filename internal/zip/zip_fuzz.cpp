// Fuzzes the ZIP reader over an archive in memory: opening, and reading every entry's data.
// Besides memory errors it checks the stream's promises: never more bytes than recorded, and a
// clean end only after exactly the recorded number of bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "internal/zip/zip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel;
  auto archive = zip::Open(zip::Source{
      .memory = std::as_bytes(std::span(data, size)),
  });
  if (!archive) {
    return 0;
  }
  std::vector<std::byte> buffer(4096);
  std::size_t opened = 0;
  for (const zip::Entry& entry : archive->entries) {
    (void)zip::IsDirectory(entry);
    if (++opened > 256) {
      break;
    }
    auto reader = zip::OpenEntry(*archive, entry);
    if (!reader) {
      continue;
    }
    std::uint64_t total = 0;
    for (;;) {
      auto n = zip::Read(*reader, buffer);
      if (!n) {
        break;
      }
      if (*n == 0) {
        if (total != entry.uncompressedSize) {
          __builtin_trap();  // ended well with a size other than the recorded one
        }
        break;
      }
      total += *n;
      if (total > entry.uncompressedSize) {
        __builtin_trap();  // delivered more than recorded
      }
      if (total > (8u << 20)) {
        break;  // enough: a small input may legitimately promise gigabytes
      }
    }
  }
  return 0;
}
