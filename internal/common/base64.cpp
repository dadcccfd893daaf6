/*
 * Converts between bytes and padded base64 text in groups of 24 bits: three bytes on one side,
 * four characters of six bits on the other. Encoding fills a short last group with zero bits and
 * marks it with "="; decoding accepts only that form, so a text that decodes is the one the
 * encoder writes for those bytes.
 */
#include "internal/common/base64.h"

#include <algorithm>
#include <cstdint>

namespace quorvel {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string EncodeBase64(std::span<const std::byte> bytes) {
  std::string text;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      group = group << 8 | (k < n ? std::to_integer<std::uint32_t>(bytes[i + k]) : 0);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      // n bytes need n + 1 characters, the rest is padding: "a" makes the group 0x610000, so the
      // values 24 and 16, "YQ", then "==".
      text += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 63] : '=';
    }
  }
  return text;
}

std::string EncodeBase64(std::string_view text) {
  return EncodeBase64(std::as_bytes(std::span(text.data(), text.size())));
}

Result<std::vector<std::byte>> DecodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return Fail("base64: length is not a multiple of 4");
  std::vector<std::byte> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Only the last group may be padded. Any "=" not counted here reaches Base64Value and is
    // refused, as in "Y===", where the second character is still data.
    const std::size_t padding =
        last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const int v = k >= 4 - padding ? 0 : Base64Value(text[i + k]);
      if (v < 0) return Fail("base64: invalid character");
      group = group << 6 | static_cast<std::uint32_t>(v);
    }
    // Bits that belong to no output byte must be zero, so that each text has one meaning.
    if ((padding == 1 && (group & 0xFF)) || (padding == 2 && (group & 0xFFFF))) {
      // "YR==" ends here: its group is 0x611000, and the low 16 bits are 0x1000.
      return Fail("base64: non-zero bits after the data");
    }
    out.push_back(static_cast<std::byte>(group >> 16));
    if (padding < 2) out.push_back(static_cast<std::byte>(group >> 8));
    if (padding < 1) out.push_back(static_cast<std::byte>(group));
  }
  return out;
}

}  // namespace quorvel
