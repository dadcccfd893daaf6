// Copying one file to another place.
#pragma once

#include <string_view>

#include "internal/common/error.h"

namespace quorvel::update {

// Makes dst a byte-for-byte copy of src, creating dst's directory first.
[[nodiscard]] Status CopyFile(std::string_view src, std::string_view dst);

}  // namespace quorvel::update
