// ECDSA P-256 / SHA-256 signatures: the readers of public keys and signature files (portable,
// so that they are tested and fuzzed on every host) and the check itself on the platform's own
// implementation (CNG on Windows, OpenSSL's libcrypto elsewhere).
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "internal/common/error.h"
#include "internal/crypto/sha256.h"

namespace quorvel::crypto {

// A P-256 public key: the point's X and Y coordinates, 32 big-endian bytes each.
struct PublicKey {
  std::array<std::byte, 64> xy{};
};

// A signature as the two 32-byte big-endian numbers r and s, one after the other.
using Signature = std::array<std::byte, 64>;

// The first 27 bytes of the DER SubjectPublicKeyInfo of every P-256 key with an uncompressed
// point (what "openssl ec -pubout" writes): the algorithm identifiers, the bit-string head and
// the 0x04 that introduces X and Y.
inline constexpr std::array<std::byte, 27> kP256KeyInfoPrefix = [] {
  constexpr unsigned char kValues[] = {
      0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06,
      0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};
  std::array<std::byte, 27> prefix{};
  for (std::size_t i = 0; i < prefix.size(); ++i) prefix[i] = std::byte{kValues[i]};
  return prefix;
}();

// The key from a DER SubjectPublicKeyInfo of a P-256 key with an uncompressed point; any other
// key (another curve or algorithm, a compressed point, trailing bytes) fails. Whether the point
// lies on the curve is left to VerifySignature.
[[nodiscard]] Result<PublicKey> ParsePublicKey(std::span<const std::byte> der);

// The same from the base64 text of that DER (the body of a PEM "PUBLIC KEY" without its lines).
[[nodiscard]] Result<PublicKey> ParsePublicKeyBase64(std::string_view text);

// r and s from a DER ECDSA-Sig-Value (SEQUENCE of two INTEGERs) in its strict form: definite
// short lengths that match, minimal positive integers of at most 32 bytes after a sign byte,
// neither of them zero, nothing after the sequence.
[[nodiscard]] Result<Signature> SignatureFromDER(std::span<const std::byte> der);

// A signature file: the DER signature itself (as "openssl dgst -sign" writes it), or that DER
// in base64 on one line, with or without a final line break ("\n" or "\r\n").
[[nodiscard]] Result<Signature> ParseSignatureFile(std::span<const std::byte> content);

// Whether signature is key's signature over the SHA-256 digest. False for a signature that does
// not verify; an error when the platform refuses the key (a point off the curve) or fails.
[[nodiscard]] Result<bool> VerifySignature(const PublicKey& key, const Digest& digest,
                                           const Signature& signature);

}  // namespace quorvel::crypto
