// What the fuzz targets of the readers that hide passwords compare their messages with.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::fuzz {

// A password that no other part of a fuzzed text holds by chance.
inline constexpr std::string_view kSecret = "Pw7Secret";

// The text with the bytes that its redacted form replaces (all but the longest common start and
// end of the two texts) replaced by kSecret; nothing when nothing is hidden. A caller checks
// messages about the new text only when its own redaction hides kSecret, the only copy there.
inline std::optional<std::string> WithSecret(std::string_view text, std::string_view redacted) {
  if (redacted == text) return std::nullopt;
  std::size_t start = 0;
  while (start < text.size() && start < redacted.size() && text[start] == redacted[start]) {
    ++start;
  }
  std::size_t tail = 0;
  while (tail < text.size() - start && tail < redacted.size() - start &&
         text[text.size() - 1 - tail] == redacted[redacted.size() - 1 - tail]) {
    ++tail;
  }
  std::string out(text.substr(0, start));
  out += kSecret;
  out += text.substr(text.size() - tail);
  if (out.find(kSecret) != start || out.find(kSecret, start + 1) != std::string::npos) {
    return std::nullopt;
  }
  return out;
}

}  // namespace quorvel::fuzz
