#include "internal/crypto/signature.h"

#include <algorithm>
#include <string>

namespace quorvel::crypto {
namespace {

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Reads one DER INTEGER at der[pos] into a 32-byte big-endian number; pos moves past it.
Result<std::array<std::uint8_t, 32>> ReadInteger(std::span<const std::uint8_t> der,
                                                 std::size_t& pos, const char* name) {
  const std::string which = std::string("signature: ") + name;
  if (pos + 2 > der.size() || der[pos] != 0x02) return Fail(which + " is not an INTEGER");
  const std::size_t length = der[pos + 1];
  pos += 2;
  // At most a sign byte and 32 bytes; a long-form length is never needed (nor allowed) here.
  if (length == 0 || length > 33 || pos + length > der.size()) {
    return Fail(which + " has a bad length");
  }
  std::span<const std::uint8_t> value = der.subspan(pos, length);
  pos += length;
  if (value[0] & 0x80) return Fail(which + " is negative");
  if (value.size() > 1 && value[0] == 0 && !(value[1] & 0x80)) {
    return Fail(which + " is not minimally encoded");
  }
  if (value[0] == 0) value = value.subspan(1);
  if (value.size() > 32) return Fail(which + " is longer than 32 bytes");
  if (std::all_of(value.begin(), value.end(), [](std::uint8_t b) { return b == 0; })) {
    return Fail(which + " is zero");
  }
  std::array<std::uint8_t, 32> number{};
  std::copy(value.begin(), value.end(), number.end() - value.size());
  return number;
}

}  // namespace

Result<std::vector<std::uint8_t>> DecodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return Fail("base64: length is not a multiple of 4");
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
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
      return Fail("base64: non-zero bits after the data");
    }
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(group));
  }
  return out;
}

Result<PublicKey> ParsePublicKey(std::span<const std::uint8_t> der) {
  // DER leaves one encoding of such a key, so comparing the fixed head is a complete parse.
  PublicKey key;
  if (der.size() != kP256KeyInfoPrefix.size() + key.xy.size() ||
      !std::equal(kP256KeyInfoPrefix.begin(), kP256KeyInfoPrefix.end(), der.begin())) {
    return Fail("public key: not an ECDSA P-256 key with an uncompressed point");
  }
  std::copy(der.begin() + kP256KeyInfoPrefix.size(), der.end(), key.xy.begin());
  return key;
}

Result<PublicKey> ParsePublicKeyBase64(std::string_view text) {
  const std::vector<std::uint8_t> der = TRY(DecodeBase64(text));
  return ParsePublicKey(der);
}

Result<Signature> SignatureFromDER(std::span<const std::uint8_t> der) {
  if (der.size() < 2 || der[0] != 0x30) return Fail("signature: not a DER SEQUENCE");
  // Two INTEGERs of at most 35 bytes each: the length always has the short form.
  if (der[1] & 0x80 || der[1] + 2u != der.size()) {
    return Fail("signature: the SEQUENCE length does not match its content");
  }
  std::size_t pos = 2;
  const std::array<std::uint8_t, 32> r = TRY(ReadInteger(der, pos, "r"));
  const std::array<std::uint8_t, 32> s = TRY(ReadInteger(der, pos, "s"));
  if (pos != der.size()) return Fail("signature: bytes after s");
  Signature signature;
  std::copy(r.begin(), r.end(), signature.begin());
  std::copy(s.begin(), s.end(), signature.begin() + 32);
  return signature;
}

Result<Signature> ParseSignatureFile(std::span<const std::byte> content) {
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
  // A DER signature starts with the SEQUENCE tag; no base64 text of one does ("M...").
  if (!bytes.empty() && bytes[0] == 0x30) return SignatureFromDER(bytes);
  std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text.ends_with('\r')) text.remove_suffix(1);
  if (text.empty()) return Fail("signature: empty");
  Result<std::vector<std::uint8_t>> der = DecodeBase64(text);
  if (!der) return Fail("signature: neither DER nor one line of " + der.error().message);
  return SignatureFromDER(*der);
}

}  // namespace quorvel::crypto
