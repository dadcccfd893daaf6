// Conversions between the UTF-8 texts of the core and the UTF-16 texts of Windows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel {

// One step of UTF-8 decoding: the character at the start of a text and the bytes it takes.
struct Utf8Step {
  char32_t codePoint = 0;   // U+FFFD for an ill-formed sequence
  std::size_t length = 0;   // 0 only for an empty text
  bool wellFormed = false;
};

// Decodes the character at the start of text by the well-formed byte sequences of Unicode
// (table 3-7). An ill-formed start takes its maximal ill-formed prefix (at least one byte), as
// decoders that follow the standard's practice replace it by one U+FFFD.
Utf8Step DecodeUtf8(std::string_view text);

// Bytes that are not valid UTF-8 become U+FFFD; never fails.
std::u16string Utf8ToUtf16(std::string_view text);

// Unpaired surrogates become U+FFFD; never fails.
std::string Utf16ToUtf8(std::u16string_view text);

// Whether c is white space by Unicode's White_Space property.
bool IsUnicodeSpace(char32_t c);

// The text without Unicode white space at either end. A text that ends in a cut UTF-8 sequence
// keeps it (and the white space before it).
std::string_view TrimUnicodeSpace(std::string_view text);

}  // namespace quorvel
