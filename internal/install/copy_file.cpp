// Copying one file to another place through one fixed buffer.
#include "internal/install/copy_file.h"

#include <optional>
#include <vector>

#include "internal/common/winpath.h"
#include "internal/fs/fs.h"
#include "internal/install/disk_reserve.h"
#include "internal/install/fault_points.h"

namespace quorvel::install {

Status CopyFile(std::string_view src, std::string_view dst, const CopyOptions& options) {
  // The source is opened before anything is made, so a missing one leaves neither dst nor its
  // directory behind.
  fs::File in = TRY(fs::OpenRead(src));
  TRY(fs::MkdirAll(winpath::Dir(dst)));
  fs::File out = TRY(fs::Create(dst));
  fs::SpaceWatch space{.dir = winpath::Dir(dst), .reserve = kDiskReserve};
  std::vector<std::byte> buffer(32 * 1024);
  std::optional<crypto::SHA256> hash;
  if (options.digest != nullptr) {
    hash = TRY(crypto::NewSHA256());
  }
  // An empty source ends the loop on its first read: dst exists with no bytes, and the fault point
  // is not passed.
  for (bool first = true;; first = false) {
    const std::size_t n = TRY(fs::Read(in, buffer));
    if (n == 0) {
      break;
    }
    // Asked before each write, so a chunk that would cut into the reserve never reaches dst.
    TRY(fs::ReserveSpace(space, dst, n));
    TRY(fs::WriteAll(out, std::span(buffer).first(n)));
    if (hash) {
      TRY(crypto::Update(*hash, std::span(buffer).first(n)));
    }
    if (first && options.partlyWrittenPoint != nullptr) {
      FaultPoint(options.partlyWrittenPoint);
    }
  }
  if (options.sync) {
    TRY(fs::Sync(out));
  }
  // The caller's digest is assigned only here, so a copy that fails earlier leaves it untouched.
  if (hash) {
    *options.digest = TRY(crypto::Finish(*hash));
  }
  return {};
}

}  // namespace quorvel::install
