#include "internal/https/headers.h"

#include "internal/common/ascii.h"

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
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return std::nullopt;
  }
  const auto first = ParseNumber(text.substr(0, dash));
  const auto last = ParseNumber(text.substr(dash + 1, slash - dash - 1));
  const auto total = ParseNumber(text.substr(slash + 1));
  if (!first || !last || !total || *last < *first || *last >= *total) return std::nullopt;
  return ContentRange{*first, *last, *total};
}

bool IsStrongETag(std::string_view etag) {
  return etag.size() >= 2 && etag.front() == '"' && etag.back() == '"';
}

}  // namespace quorvel::https
