// Named points inside the replacement of quorvel.exe at which a test build of the launcher can
// stop dead, as a crash or a power cut would. Only a target compiled with QUORVEL_FAULT_POINTS
// (quorvel_launcher_faults) has them; in every other build FaultPoint is empty and nothing from
// outside can reach it.
#pragma once

#if defined(QUORVEL_FAULT_POINTS)
#include <cstdlib>
#include <cstring>
#endif

namespace quorvel::update {

// Exit status of a launcher stopped at a fault point.
inline constexpr int kFaultExitCode = 86;

// Ends the process at once, without unwinding, flushing or closing anything of its own, when the
// environment variable QUORVEL_FAULT_AT names this point.
inline void FaultPoint([[maybe_unused]] const char* name) {
#if defined(QUORVEL_FAULT_POINTS)
  const char* at = std::getenv("QUORVEL_FAULT_AT");
  if (at != nullptr && std::strcmp(at, name) == 0) {
    std::_Exit(kFaultExitCode);
  }
#endif
}

}  // namespace quorvel::update
