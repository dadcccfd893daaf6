// Named points inside the replacement of quorvel.exe at which a test build of the launcher can
// stop dead, as a crash or a power cut would, or have a step refused. Only a target compiled with
// QUORVEL_FAULT_POINTS (quorvel_launcher_faults) has them; in every other build FaultPoint does
// nothing, FaultFails is false, and nothing from outside can reach them.
#pragma once

#if defined(QUORVEL_FAULT_POINTS)
#include <cstddef>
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

// True when the comma-separated list in QUORVEL_FAULT_FAIL names this point: the step there then
// fails as if the system had refused it, so that the paths that handle a refusal can be tested.
inline bool FaultFails([[maybe_unused]] const char* name) {
#if defined(QUORVEL_FAULT_POINTS)
  const char* list = std::getenv("QUORVEL_FAULT_FAIL");
  const std::size_t length = std::strlen(name);
  for (const char* at = list; at != nullptr && *at != '\0';) {
    const char* end = std::strchr(at, ',');
    const std::size_t item = end == nullptr ? std::strlen(at) : static_cast<std::size_t>(end - at);
    if (item == length && std::strncmp(at, name, length) == 0) {
      return true;
    }
    at = end == nullptr ? nullptr : end + 1;
  }
#endif
  return false;
}

}  // namespace quorvel::update
