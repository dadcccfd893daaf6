// Standard base64 (the "+/" alphabet with "=" padding), both ways.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/common/error.h"

namespace quorvel {

// The base64 text of the bytes, padded with "=" to a multiple of four characters.
[[nodiscard]] std::string EncodeBase64(std::span<const std::byte> bytes);
[[nodiscard]] std::string EncodeBase64(std::string_view text);

// The bytes of a base64 text with "=" padding and nothing else (no white space). Fails on any
// other character, a length that is not a multiple of four, misplaced padding or non-zero bits
// after the data, so that each text has one meaning.
[[nodiscard]] Result<std::vector<std::byte>> DecodeBase64(std::string_view text);

}  // namespace quorvel
