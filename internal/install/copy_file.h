// Copying one file to another place.
#pragma once

#include <string_view>

#include "internal/common/error.h"
#include "internal/crypto/sha256.h"

namespace quorvel::install {

// How CopyFile copies beyond the bytes themselves.
struct CopyOptions {
  // Flush dst's data to the device before returning, so that after a later rename dst is either
  // absent or complete.
  bool sync = false;
  // The fault point (fault_points.h) passed once the first chunk is written; none when null.
  const char* partlyWrittenPoint = nullptr;
  // When set, receives the SHA-256 of the bytes copied, computed as they pass.
  crypto::Digest* digest = nullptr;
};

// Makes dst (created or truncated) a byte-for-byte copy of src, creating dst's directory first.
// A failed copy leaves what was written so far in dst. Stops, like the download and the
// unpacking, before dst's volume would have less than the disk reserve free (disk_reserve.h).
[[nodiscard]] Status CopyFile(std::string_view src, std::string_view dst,
                              const CopyOptions& options = {});

}  // namespace quorvel::install
