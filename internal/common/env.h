// The own process's environment variables, read the way the platform keeps them. Each platform
// defines it (env_win.cpp, env_posix.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// The value of the variable name in UTF-8, or nullopt when it is not set (an empty value is
// set). Windows reads the wide environment (GetEnvironmentVariableW, names compared without
// regard to case), so a value outside the ANSI code page arrives whole; POSIX gives getenv's
// bytes unchanged.
[[nodiscard]] std::optional<std::string> EnvironmentVariable(std::string_view name);

}  // namespace quorvel
