// The extraction of a release archive, and its containment rule on its own so that it can be
// tested and fuzzed as the pure function it is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/common/error.h"

namespace quorvel::install {

// Unpacks every entry of the ZIP archive at zipPath below dstDir, refusing entries that would
// land outside it with "zip path escapes destination: NAME".
// Separate entries are inflated and written on up to 4 threads (never more than the machine has
// cores), with the result of unpacking them one after the other in archive order: on failure the
// first failing entry's error, and on disk exactly what the entries up to it leave.
[[nodiscard]] Status ExtractZip(std::string_view zipPath, std::string_view dstDir);

// ExtractZip on at most `threads` copying threads; 1 unpacks every entry in turn on the caller's
// thread (the order the parallel one must match).
[[nodiscard]] Status ExtractZipOn(std::string_view zipPath, std::string_view dstDir,
                                  unsigned threads);

struct Destination {
  std::string cleaned;  // the cleaned destination directory
  std::string root;     // cleaned followed by one "\": every target below it begins with this
};

[[nodiscard]] Destination DestinationOf(std::string_view dstDir);

// The cleaned join of the destination and an entry name when it is the destination itself or
// lies below it (compared byte for byte, letter case respected); nothing when it would escape.
[[nodiscard]] std::optional<std::string> ContainedTarget(const Destination& destination,
                                                         std::string_view dstDir,
                                                         std::string_view name);

}  // namespace quorvel::install
