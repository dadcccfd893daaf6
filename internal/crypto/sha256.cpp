/*
 * Renders a digest as text by table lookup, independent of the platform hash.
 */
#include "internal/crypto/sha256.h"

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

}  // namespace quorvel::crypto
