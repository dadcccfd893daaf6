// libFuzzer target: the readers a release's checks rely on (signature files, DER signatures,
// base64, public keys and the "digest" member) over arbitrary bytes. They must never crash or
// hang, and what they accept must be the one canonical spelling of what they return: the
// accepted DER is the minimal encoding of r and s, accepted base64 is the standard encoding of
// its bytes, an accepted key is the fixed head and its point, an accepted digest is 64 hex
// digits of the returned bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/common/ascii.h"
#include "internal/common/base64.h"
#include "internal/crypto/signature.h"
#include "internal/update/release_check.h"

namespace {

using Bytes = std::vector<std::byte>;
namespace crypto = quorvel::crypto;

void Require(bool condition) {
  if (!condition) std::abort();
}

Bytes MinimalInteger(std::span<const std::byte> number) {
  std::size_t start = 0;
  while (start + 1 < number.size() && number[start] == std::byte{0}) ++start;
  Bytes value(number.begin() + static_cast<std::ptrdiff_t>(start), number.end());
  if ((value[0] & std::byte{0x80}) != std::byte{0}) value.insert(value.begin(), std::byte{0});
  value.insert(value.begin(), {std::byte{0x02}, static_cast<std::byte>(value.size())});
  return value;
}

Bytes CanonicalDER(const crypto::Signature& signature) {
  Bytes r = MinimalInteger(std::span(signature).first(32));
  const Bytes s = MinimalInteger(std::span(signature).last(32));
  r.insert(r.end(), s.begin(), s.end());
  r.insert(r.begin(), {std::byte{0x30}, static_cast<std::byte>(r.size())});
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::byte> bytes = std::as_bytes(std::span(data, size));
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto der = crypto::SignatureFromDER(bytes)) {
    Require(CanonicalDER(*der) == Bytes(bytes.begin(), bytes.end()));
  } else {
    Require(!der.error().message.empty());
  }

  if (const auto decoded = quorvel::DecodeBase64(text)) {
    Require(quorvel::EncodeBase64(*decoded) == text);
  }

  if (const auto file = crypto::ParseSignatureFile(bytes)) {
    // Either the DER itself or one line of its base64.
    std::string_view line = text;
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const Bytes der = CanonicalDER(*file);
    Require(der == Bytes(bytes.begin(), bytes.end()) || quorvel::EncodeBase64(der) == line);
  }

  if (const auto key = crypto::ParsePublicKey(bytes)) {
    Bytes again(crypto::kP256KeyInfoPrefix.begin(), crypto::kP256KeyInfoPrefix.end());
    again.insert(again.end(), key->xy.begin(), key->xy.end());
    Require(again == Bytes(bytes.begin(), bytes.end()));
  }

  const quorvel::update::ReleaseAsset asset{
      .Name = "a.zip", .URL = "", .digest = std::string(text)};
  const auto promised = quorvel::update::PromisedDigest(asset);
  if (!text.starts_with("sha256:")) {
    Require(promised && !*promised);
  } else if (promised) {
    Require(promised->has_value());
    Require(crypto::Hex(**promised) == quorvel::ascii::Lower(text.substr(7)));
  } else {
    Require(promised.error().message.starts_with("malformed digest"));
  }
  return 0;
}
