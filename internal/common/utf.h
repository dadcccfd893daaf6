// Conversions between the UTF-8 texts of the core and the UTF-16 texts of Windows.
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// Bytes that are not valid UTF-8 become U+FFFD; never fails.
std::u16string Utf8ToUtf16(std::string_view text);

// Unpaired surrogates become U+FFFD; never fails.
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace quorvel
