// Rules for the HTTP response header fields that the client and its callers act on: lookup by
// name, Content-Length, Content-Range and the strength of an ETag; and the reader of the raw head
// that WinHTTP hands over, portable so that it is tested and fuzzed on every host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/https/exchange.h"

namespace quorvel::https {

// The first field of that name (names compare without regard to ASCII case), or nullptr.
[[nodiscard]] const Header* FindHeader(const std::vector<Header>& headers, std::string_view name);

// The value of the first field of that name, or nullptr.
[[nodiscard]] const std::string* HeaderValue(const std::vector<Header>& headers,
                                             std::string_view name);

// Content-Length as a whole number (blanks around it allowed); nothing when the field is absent
// or is not one.
[[nodiscard]] std::optional<std::uint64_t> ContentLength(const std::vector<Header>& headers);

// "Content-Range: bytes FIRST-LAST/TOTAL" with FIRST <= LAST < TOTAL; a total of "*" is not
// enough to resume by, so it gives nothing, like any other form.
struct ContentRange {
  std::uint64_t first = 0, last = 0, total = 0;
};
[[nodiscard]] std::optional<ContentRange> ParseContentRange(std::string_view value);

// WinHTTP hands the response head over widened byte by byte, each byte one unit: every unit up to
// 0xFF is one of the server's bytes. Anything above (a stack that did decode the text) stays as
// UTF-8.
[[nodiscard]] std::string HeadBytes(std::u16string_view text);

// The raw head as WinHTTP keeps it: the status line, then one "Name: value" per line.
[[nodiscard]] std::vector<Header> ParseHeaders(std::string_view raw);

// Whether an ETag value is strong: a quoted string without the "W/" of a weak one.
[[nodiscard]] bool IsStrongETag(std::string_view etag);

}  // namespace quorvel::https
