// Unpacking a release archive below a destination directory, entry by entry, refusing entries
// whose cleaned target would leave it.
#include <optional>
#include <string>
#include <unordered_set>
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
// Files recorded at least this large get their room reserved before they are written. For a file
// of a few writes the reservation costs more than it saves (20,000 files of up to 4 KiB took a
// quarter longer with it).
constexpr std::uint64_t kPreallocateMinimum = 1u << 20;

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
  // Every directory created or found so far (with its parents): entries in it need no second
  // look, whatever came between them. Nothing this extraction does turns one into a file.
  std::unordered_set<std::string> madeDirectories;
  auto makeDirectory = [&](const std::string& path) -> Status {
    if (madeDirectories.contains(path)) {
      return {};
    }
    TRY(fs::MkdirAll(path));
    // Its parents exist now too; a known one has its own parents known already.
    std::string made = path;
    while (made.size() > destination.cleaned.size() && madeDirectories.insert(made).second) {
      std::string up = winpath::Dir(made);
      if (up.size() >= made.size()) {
        break;
      }
      made = std::move(up);
    }
    return {};
  };
  fs::SpaceWatch space{.dir = std::string(dstDir), .reserve = kDiskReserve};

  for (std::size_t index = 0; index < archive.entries.size(); ++index) {
    const zip::Entry& entry = archive.entries[index];
    const std::optional<std::string> contained = ContainedTarget(destination, dstDir, entry.name);
    if (!contained) {
      return Fail("zip path escapes destination: " + std::string(entry.name));
    }
    const std::string& target = *contained;
    if (zip::IsDirectory(entry)) {
      TRY(makeDirectory(target));
      continue;
    }
    TRY(makeDirectory(winpath::Dir(target)));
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
    // Room for the whole file at once spares the file system a reservation for every write. The
    // recorded size is only a claim: what is not written is given back when the copy fails (on
    // success exactly the recorded size was written). A volume that cannot reserve still writes.
    const bool reserved = entry.uncompressedSize >= kPreallocateMinimum &&
                          fs::Preallocate(out, entry.uncompressedSize).has_value();
    if (auto copied = zip::CopyTo(reader, out, buffer); !copied) {
      if (reserved) {
        (void)fs::TrimToSize(out);  // the copy's error is the one to report
      }
      return copied;
    }
  }
  return {};
}

}  // namespace quorvel::update
