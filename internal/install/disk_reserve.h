// The free space that an update leaves on the volume it writes to: downloading, unpacking and
// the copy of the new executable stop with an error rather than go below it. A build setting
// (QUORVEL_DISK_RESERVE_MIB), so that a product can choose its own.
#pragma once

#include <cstdint>

namespace quorvel::install {

inline constexpr std::uint64_t kDiskReserve = std::uint64_t{QUORVEL_DISK_RESERVE_MIB} << 20;

}  // namespace quorvel::install
