// libFuzzer target: the extraction itself, in-process, into a scratch folder. The archive lies in
// the destination, as a staged release does. An input whose first byte is 'P' is that archive's
// bytes after it; any other input describes entries (fuzz/zip_entries.h), written here as a
// well-formed archive. Besides memory errors it checks:
// - nothing is written outside the destination, the archive keeps its bytes, and the
//   destination holds only directories and regular files (no link that could lead out);
// - after a success, every file entry's target holds the data of the last entry that names it,
//   as the archive reader reads it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/scratch_dir.h"
#include "fuzz/zip_entries.h"
#include "internal/fs/fs.h"
#include "internal/install/extract_zip.h"
#include "internal/zip/zip.h"
#include "testing/zipwriter.h"

namespace {

using namespace quorvel;

// The data of every file entry as the reader gives it, by target (the last entry wins).
std::map<std::string, std::string> Expected(const std::string& archivePath,
                                            const std::string& dst) {
  std::map<std::string, std::string> expected;
  auto file = fs::OpenRead(archivePath);
  if (!file) std::abort();
  auto archive = zip::Open(zip::Source{.file = &*file});
  if (!archive) std::abort();  // ExtractZip opened it
  const install::Destination destination = install::DestinationOf(dst);
  std::vector<std::byte> buffer(16 * 1024);
  for (std::size_t i = 0; i < archive->entries.size(); ++i) {
    const auto target = install::ContainedTarget(destination, dst, archive->entries[i].name);
    if (!target) std::abort();  // ExtractZip refused none
    if (zip::IsDirectory(archive->entries[i])) continue;
    auto reader = zip::OpenEntry(*archive, i);
    if (!reader) std::abort();
    std::string data;
    for (;;) {
      auto n = zip::Read(*reader, buffer);
      if (!n) std::abort();  // ExtractZip read it to its end
      if (*n == 0) break;
      data.append(reinterpret_cast<const char*>(buffer.data()), *n);
    }
    expected[*target] = std::move(data);
  }
  return expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string bytes = !input.empty() && input[0] == 'P'
                                ? std::string(input.substr(1))
                                : testing::WriteZip(fuzz::DescribedEntries(input));
  const fuzz::ScratchDir& scratch = fuzz::Scratch();
  scratch.Empty();
  const std::string dst = scratch / "dst";
  const std::string archivePath = scratch / "dst/release.zip";
  std::filesystem::create_directory(dst);
  {
    auto out = fs::Create(archivePath);
    if (!out || !fs::WriteAll(*out, std::as_bytes(std::span(bytes.data(), bytes.size())))) {
      std::abort();
    }
  }

  const Status extracted = install::ExtractZip(archivePath, dst);
  if (!extracted && extracted.error().message.empty()) std::abort();

  for (const auto& entry : std::filesystem::directory_iterator(scratch.path)) {
    if (entry.path().filename() != "dst") std::abort();  // written outside the destination
  }
  if (fuzz::ReadWhole(archivePath) != bytes) std::abort();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dst)) {
    if (!entry.is_directory() && !entry.is_regular_file()) std::abort();
    if (entry.is_symlink()) std::abort();
  }
  if (!extracted) return 0;
  for (const auto& [target, content] : Expected(archivePath, dst)) {
    auto file = fs::OpenRead(target);
    if (!file) std::abort();
    std::string got;
    std::vector<std::byte> buffer(16 * 1024);
    for (;;) {
      auto n = fs::Read(*file, buffer);
      if (!n) std::abort();
      if (*n == 0) break;
      got.append(reinterpret_cast<const char*>(buffer.data()), *n);
    }
    if (got != content) std::abort();
  }
  return 0;
}
