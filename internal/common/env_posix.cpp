// POSIX reading of the own environment variables; nothing portable here.
#include "internal/common/env.h"

#include <cstdlib>

namespace quorvel {

std::optional<std::string> EnvironmentVariable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

}  // namespace quorvel
