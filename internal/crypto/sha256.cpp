#include "internal/crypto/sha256.h"

#include "internal/common/ascii.h"

namespace quorvel::crypto {

std::string Hex(const Digest& digest) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(digest.size() * 2);
  for (std::byte b : digest) {
    // The high half goes first, so 0x0A gives "0a".
    text += kDigits[std::to_integer<unsigned>(b) >> 4];
    text += kDigits[std::to_integer<unsigned>(b) & 0xF];
  }
  return text;
}

std::optional<Digest> ParseHex(std::string_view text, HexLetters letters) {
  Digest digest{};
  if (text.size() != digest.size() * 2) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int value = ascii::HexValue(text[i]);
    if (value < 0 || (letters == HexLetters::Lower && ascii::ToLower(text[i]) != text[i])) {
      return std::nullopt;
    }
    digest[i / 2] |= static_cast<std::byte>(i % 2 == 0 ? value << 4 : value);
  }
  return digest;
}

}  // namespace quorvel::crypto
