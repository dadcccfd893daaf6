#include "internal/crypto/signature.h"

#include <algorithm>
#include <string>
#include <vector>

#include "internal/common/base64.h"

namespace quorvel::crypto {
namespace {

// Reads one DER INTEGER at der[pos] into a 32-byte big-endian number; pos moves past it.
Result<std::array<std::byte, 32>> ReadInteger(std::span<const std::byte> der,
                                              std::size_t& pos, const char* name) {
  const std::string which = std::string("signature: ") + name;
  if (pos + 2 > der.size() || der[pos] != std::byte{0x02}) {
    return Fail(which + " is not an INTEGER");
  }
  const auto length = std::to_integer<std::size_t>(der[pos + 1]);
  pos += 2;
  // At most a sign byte and 32 bytes; a long-form length is never needed (nor allowed) here.
  if (length == 0 || length > 33 || pos + length > der.size()) {
    return Fail(which + " has a bad length");
  }
  std::span<const std::byte> value = der.subspan(pos, length);
  pos += length;
  if ((value[0] & std::byte{0x80}) != std::byte{0}) return Fail(which + " is negative");
  if (value.size() > 1 && value[0] == std::byte{0} &&
      (value[1] & std::byte{0x80}) == std::byte{0}) {
    return Fail(which + " is not minimally encoded");
  }
  if (value[0] == std::byte{0}) value = value.subspan(1);
  if (value.size() > 32) return Fail(which + " is longer than 32 bytes");
  if (std::all_of(value.begin(), value.end(), [](std::byte b) { return b == std::byte{0}; })) {
    return Fail(which + " is zero");
  }
  std::array<std::byte, 32> number{};
  std::copy(value.begin(), value.end(), number.end() - value.size());
  return number;
}

}  // namespace

Result<PublicKey> ParsePublicKey(std::span<const std::byte> der) {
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
  const std::vector<std::byte> der = TRY(DecodeBase64(text));
  return ParsePublicKey(der);
}

Result<Signature> SignatureFromDER(std::span<const std::byte> der) {
  if (der.size() < 2 || der[0] != std::byte{0x30}) return Fail("signature: not a DER SEQUENCE");
  // Two INTEGERs of at most 35 bytes each: the length always has the short form.
  if ((der[1] & std::byte{0x80}) != std::byte{0} ||
      std::to_integer<std::size_t>(der[1]) + 2 != der.size()) {
    return Fail("signature: the SEQUENCE length does not match its content");
  }
  std::size_t pos = 2;
  const std::array<std::byte, 32> r = TRY(ReadInteger(der, pos, "r"));
  const std::array<std::byte, 32> s = TRY(ReadInteger(der, pos, "s"));
  if (pos != der.size()) return Fail("signature: bytes after s");
  Signature signature;
  std::copy(r.begin(), r.end(), signature.begin());
  std::copy(s.begin(), s.end(), signature.begin() + 32);
  return signature;
}

Result<Signature> ParseSignatureFile(std::span<const std::byte> content) {
  // A DER signature starts with the SEQUENCE tag; no base64 text of one does ("M...").
  if (!content.empty() && content[0] == std::byte{0x30}) return SignatureFromDER(content);
  std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text.ends_with('\r')) text.remove_suffix(1);
  if (text.empty()) return Fail("signature: empty");
  Result<std::vector<std::byte>> der = DecodeBase64(text);
  if (!der) return Fail("signature: neither DER nor one line of " + der.error().message);
  return SignatureFromDER(*der);
}

}  // namespace quorvel::crypto
