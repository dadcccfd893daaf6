// libFuzzer target: the ZIP reader over an archive in a file, against the same reader over the
// same bytes in memory. Opening must give the same error or the same entries, and reading each
// entry the same bytes and the same end (a clean end, or the same error) from both sources.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "fuzz/scratch_dir.h"
#include "internal/fs/fs.h"
#include "internal/zip/zip.h"

namespace {

using namespace quorvel;

constexpr std::size_t kMaxChecked = 8u << 20;  // a small input may promise gigabytes

struct Outcome {
  std::string bytes;
  std::string error;
};

Outcome ReadAll(zip::Archive& archive, std::size_t index) {
  Outcome outcome;
  auto reader = zip::OpenEntry(archive, index);
  if (!reader) {
    outcome.error = reader.error().message;
    return outcome;
  }
  std::vector<std::byte> buffer(16 * 1024);
  while (outcome.bytes.size() <= kMaxChecked) {
    auto n = zip::Read(*reader, buffer);
    if (!n) {
      outcome.error = n.error().message;
      break;
    }
    if (*n == 0) break;
    outcome.bytes.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
  return outcome;
}

bool SameEntry(const zip::Entry& a, const zip::Entry& b) {
  return a.name == b.name && a.creatorSystem == b.creatorSystem &&
         a.externalAttributes == b.externalAttributes && a.method == b.method &&
         a.flags == b.flags && a.crc32 == b.crc32 && a.compressedSize == b.compressedSize &&
         a.uncompressedSize == b.uncompressedSize && a.localHeaderOffset == b.localHeaderOffset;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::byte> bytes = std::as_bytes(std::span(data, size));
  const std::string path = fuzz::Scratch() / "archive.zip";
  {
    auto out = fs::Create(path);
    if (!out || !fs::WriteAll(*out, bytes)) std::abort();
  }
  auto file = fs::OpenRead(path);
  if (!file) std::abort();
  auto fromFile = zip::Open(zip::Source{.file = &*file});
  auto fromMemory = zip::Open(zip::Source{.file = nullptr, .memory = bytes});
  if (fromFile.has_value() != fromMemory.has_value()) std::abort();
  if (!fromFile) {
    if (fromFile.error().message != fromMemory.error().message) std::abort();
    return 0;
  }
  if (fromFile->entries.size() != fromMemory->entries.size()) std::abort();
  for (std::size_t i = 0; i < fromFile->entries.size(); ++i) {
    if (!SameEntry(fromFile->entries[i], fromMemory->entries[i])) std::abort();
  }
  for (std::size_t i = 0; i < fromFile->entries.size() && i < 64; ++i) {
    const Outcome a = ReadAll(*fromFile, i);
    const Outcome b = ReadAll(*fromMemory, i);
    if (a.bytes != b.bytes || a.error != b.error) std::abort();
  }
  return 0;
}
