// The plain download of one asset into a file, with nothing held and no record: what the tests of
// the release client and the download benchmark call. The product always goes through
// update::DownloadAssetOnto with what it holds (internal/update/download.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "internal/common/error.h"
#include "internal/crypto/sha256.h"
#include "internal/update/download.h"
#include "internal/update/release.h"

namespace quorvel::testing {

// What DownloadAsset wrote: the number of bytes and their SHA-256, computed as they streamed
// into the file.
struct DownloadedAsset {
  std::uint64_t size = 0;
  crypto::Digest sha256{};
};

// Stores the asset at url in dst (created or truncated once a 200 head has arrived) and returns
// the size and SHA-256 of what it stored. After a failed transfer dst keeps the bytes written so
// far.
[[nodiscard]] inline Result<DownloadedAsset> DownloadAsset(const update::Client& client,
                                                           std::string_view url,
                                                           std::string_view dst) {
  update::Transfer transfer;
  TRY(update::DownloadAssetOnto(client, url, dst, update::HeldCopy{}, transfer));
  return DownloadedAsset{.size = transfer.size, .sha256 = *transfer.digest};
}

}  // namespace quorvel::testing
