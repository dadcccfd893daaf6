// Fault points for the crash tests' build of the launcher, named in the environment:
//   QUORVEL_FAULT_AT=POINT        the process ends at POINT with status 86
//   QUORVEL_FAULT_FAIL=P1,P2,...  the steps at these points fail as refused by the system
#include <cstddef>
#include <cstdlib>
#include <string_view>

#include "internal/install/fault_points.h"

namespace quorvel::install {
namespace {

constexpr int kFaultExitCode = 86;

// The environment variable's value, empty when it is not set.
std::string_view Variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

bool Listed(std::string_view list, std::string_view name) {
  for (std::string_view rest = list; !rest.empty();) {
    const std::size_t comma = rest.find(',');
    if (rest.substr(0, comma) == name) {
      return true;
    }
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return false;
}

}  // namespace

void FaultPoint(const char* name) {
  if (Variable("QUORVEL_FAULT_AT") == name) {
    std::_Exit(kFaultExitCode);
  }
}

Status FaultRefusal(const char* name) {
  if (Listed(Variable("QUORVEL_FAULT_FAIL"), name)) {
    return Fail("rename: refused at a fault point");
  }
  return {};
}

}  // namespace quorvel::install
