/*
 * Turns a raw response head into a list of fields and reads typed values out of it. HeadBytes
 * yields the byte form that ParseHeaders splits into trimmed fields; the lookups then scan that
 * list in order, so the first of several equal names wins. Numbers go through ParseNumber, and a
 * value that does not read gives nullopt.
 */
#include "internal/https/headers.h"

#include "internal/common/ascii.h"
#include "internal/common/utf.h"

namespace quorvel::https {
namespace {

// A number in a header value, blanks around it allowed.
std::optional<std::uint64_t> ParseNumber(std::string_view text) {
  return ascii::ParseDecimal(ascii::Trim(text));
}

}  // namespace

const Header* FindHeader(const std::vector<Header>& headers, std::string_view name) {
  for (const Header& header : headers) {
    if (ascii::EqualFold(header.name, name)) return &header;
  }
  return nullptr;
}

const std::string* HeaderValue(const std::vector<Header>& headers, std::string_view name) {
  const Header* header = FindHeader(headers, name);
  return header ? &header->value : nullptr;
}

std::optional<std::uint64_t> ContentLength(const std::vector<Header>& headers) {
  const std::string* length = HeaderValue(headers, "Content-Length");
  return length ? ParseNumber(*length) : std::nullopt;
}

std::optional<ContentRange> ParseContentRange(std::string_view value) {
  if (!value.starts_with("bytes ")) return std::nullopt;
  const std::string_view text = value.substr(6);
  const std::size_t dash = text.find('-');
  const std::size_t slash = text.find('/');
  // The order check also keeps slash - dash - 1 below from wrapping: "5/9-10" has the slash at 1
  // and the dash at 3.
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return std::nullopt;
  }
  const auto first = ParseNumber(text.substr(0, dash));
  const auto last = ParseNumber(text.substr(dash + 1, slash - dash - 1));
  const auto total = ParseNumber(text.substr(slash + 1));
  // LAST is inclusive, so it must stay below the total: 0-9/10 passes, 5-10/10 does not.
  if (!first || !last || !total || *last < *first || *last >= *total) return std::nullopt;
  return ContentRange{*first, *last, *total};
}

std::string HeadBytes(std::u16string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  while (!text.empty()) {
    if (text.front() <= 0xFF) {
      bytes += static_cast<char>(text.front());
      text.remove_prefix(1);
      continue;
    }
    // The front unit is above 0xFF, so the run has at least one unit and the loop advances.
    // Converting the run whole keeps surrogate pairs together.
    std::size_t wide = 0;
    while (wide < text.size() && text[wide] > 0xFF) ++wide;
    bytes += Utf16ToUtf8(text.substr(0, wide));
    text.remove_prefix(wide);
  }
  return bytes;
}

std::vector<Header> ParseHeaders(std::string_view raw) {
  std::vector<Header> headers;
  bool statusLine = true;
  while (!raw.empty()) {
    std::size_t end = raw.find("\r\n");
    std::string_view line = raw.substr(0, end);
    // A last line without CRLF takes all that is left; npos + 2 would wrap to 1.
    raw.remove_prefix(end == std::string_view::npos ? raw.size() : end + 2);
    if (statusLine) {
      statusLine = false;
      continue;
    }
    std::size_t colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos || colon == 0) {
      continue;
    }
    headers.push_back(Header{std::string(ascii::Trim(line.substr(0, colon))),
                             std::string(ascii::Trim(line.substr(colon + 1)))});
  }
  return headers;
}

bool IsStrongETag(std::string_view etag) {
  // The size check stops a lone quote from counting as both ends.
  return etag.size() >= 2 && etag.front() == '"' && etag.back() == '"';
}

}  // namespace quorvel::https
