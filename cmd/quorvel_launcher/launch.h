// Step 5 of the run sequence: start the application.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "internal/common/error.h"

namespace quorvel::launcher {

// Starts exe with args (word for word) in the directory part of exe, without waiting.
[[nodiscard]] Status Launch(std::string_view exe, std::span<const std::u16string> args);

}  // namespace quorvel::launcher
