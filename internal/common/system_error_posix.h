// The POSIX errors of system_error.h: texts for errno values; nothing portable here.
#pragma once

#ifdef _WIN32
#error "POSIX build only"
#endif

#include <string_view>

#include "internal/common/system_error.h"

namespace quorvel {

// POSIX: "op path: TEXT" with strerror's text for an errno value, kept as the error's systemCode.
[[nodiscard]] Error ErrorFromErrno(std::string_view op, std::string_view path, int code);

}  // namespace quorvel
