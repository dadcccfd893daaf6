// Unpacking a release archive below a destination directory, entry by entry, refusing entries
// whose cleaned target would leave it.
#include <optional>
#include <string>
#include <vector>

#include "internal/common/ascii.h"
#include "internal/common/winpath.h"
#include "internal/fs/fs.h"
#include "internal/update/disk_reserve.h"
#include "internal/update/extract_zip.h"
#include "internal/zip/zip.h"

namespace quorvel::update {
namespace {

constexpr std::size_t kCopyBufferSize = 32 * 1024;

std::string_view LastElement(std::string_view cleaned) {
  const std::size_t separator = cleaned.find_last_of("\\:");
  return separator == std::string_view::npos ? cleaned : cleaned.substr(separator + 1);
}

}  // namespace

Destination DestinationOf(std::string_view dstDir) {
  Destination destination{.cleaned = winpath::Clean(dstDir), .root = {}};
  // A root directory ("C:\") ends in its separator already; it gets no second one.
  destination.root =
      destination.cleaned.ends_with('\\') ? destination.cleaned : destination.cleaned + "\\";
  return destination;
}

std::optional<std::string> ContainedTarget(const Destination& destination,
                                           std::string_view dstDir, std::string_view name) {
  std::string target = winpath::Join({dstDir, name});
  if (target != destination.cleaned && !target.starts_with(destination.root)) {
    return std::nullopt;
  }
  return target;
}

Status ExtractZip(std::string_view zipPath, std::string_view dstDir) {
  fs::File archiveFile = TRY(fs::OpenRead(zipPath));
  zip::Archive archive = TRY(zip::Open(zip::Source{.file = &archiveFile}));

  const Destination destination = DestinationOf(dstDir);
  const std::string archiveName(LastElement(winpath::Clean(zipPath)));
  std::vector<std::byte> buffer(kCopyBufferSize);
  // The directory last created or found for an entry: the next entries of the same directory
  // need no second look. Nothing this extraction does can turn it into something else.
  std::string knownDirectory;
  fs::SpaceWatch space{.dir = std::string(dstDir), .reserve = kDiskReserve};

  for (std::size_t index = 0; index < archive.entries.size(); ++index) {
    const zip::Entry& entry = archive.entries[index];
    const std::optional<std::string> contained = ContainedTarget(destination, dstDir, entry.name);
    if (!contained) {
      return Fail("zip path escapes destination: " + std::string(entry.name));
    }
    const std::string& target = *contained;
    if (zip::IsDirectory(entry)) {
      TRY(fs::MkdirAll(target));
      knownDirectory = target;
      continue;
    }
    std::string parent = winpath::Dir(target);
    if (parent != knownDirectory) {
      TRY(fs::MkdirAll(parent));
      knownDirectory = std::move(parent);
    }
    // The archive lies in the destination, so an entry may name it: writing it would truncate
    // the archive while it is read. Only a name that looks like the archive's costs a look.
    if (ascii::EqualFold(LastElement(target), archiveName) &&
        fs::IsSameFile(archiveFile, target)) {
      return Fail("zip entry would overwrite the archive being read: " + std::string(entry.name));
    }
    zip::EntryReader reader = TRY(zip::OpenEntry(archive, index));
    // The reader delivers no more than the recorded size, so room for that much is asked for
    // before the file is made: an entry that would not fit is never begun.
    TRY(fs::ReserveSpace(space, target, entry.uncompressedSize));
    fs::File out = TRY(fs::Create(target));
    TRY(zip::CopyTo(reader, out, buffer));
  }
  return {};
}

}  // namespace quorvel::update
