// POSIX side of the system proxy settings: there are none beyond the variables; nothing portable
// here.
#include "internal/https/proxy.h"

namespace quorvel::https {

Result<Proxy> SystemProxy(std::string_view, std::string_view, std::string_view,
                          std::chrono::steady_clock::time_point) {
  return Proxy{};
}

}  // namespace quorvel::https
