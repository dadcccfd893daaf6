#include "internal/update/release_check.h"

#include <cstddef>
#include <string>

#include "internal/common/ascii.h"
#include "internal/common/text.h"
#include "internal/crypto/signature.h"

namespace quorvel::update {
namespace {

constexpr std::string_view kSHA256Prefix = "sha256:";

}  // namespace

Result<std::optional<crypto::Digest>> PromisedDigest(const ReleaseAsset& asset) {
  std::string_view value = asset.Digest;
  // Other algorithms are not checked: the download's SHA-256 is all there is to compare with.
  if (!value.starts_with(kSHA256Prefix)) return std::nullopt;
  const std::string_view hex = value.substr(kSHA256Prefix.size());
  crypto::Digest digest{};
  bool wellFormed = hex.size() == digest.size() * 2;
  for (std::size_t i = 0; wellFormed && i < digest.size(); ++i) {
    const int high = ascii::HexValue(hex[2 * i]);
    const int low = ascii::HexValue(hex[2 * i + 1]);
    wellFormed = high >= 0 && low >= 0;
    digest[i] = static_cast<std::uint8_t>(high << 4 | (low & 0xF));
  }
  if (!wellFormed) {
    return Fail("malformed digest of asset " + GoQuote(asset.Name) + ": " + GoQuote(value));
  }
  return digest;
}

Status CheckDigest(const ReleaseAsset& asset, const crypto::Digest& promised,
                   const crypto::Digest& downloaded) {
  if (promised == downloaded) return {};
  return Fail("digest mismatch for asset " + GoQuote(asset.Name) + ": the release says " +
              asset.Digest + ", the download has " + std::string(kSHA256Prefix) +
              crypto::Hex(downloaded));
}

Status CheckSignature(const Client& client, const ReleaseAsset& archive,
                      const ReleaseAsset& signature, std::span<const std::string_view> keys,
                      const crypto::Digest& digest) {
  const std::string name = "signature " + GoQuote(signature.Name);
  Result<std::string> content = FetchAsset(client, signature.URL, kSignatureLimit);
  if (!content) return Fail(name + ": " + content.error().message);
  const Result<crypto::Signature> parsed =
      crypto::ParseSignatureFile(std::as_bytes(std::span(content->data(), content->size())));
  if (!parsed) return Fail(name + ": " + parsed.error().message);
  std::optional<Error> firstError;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    Result<bool> verified = [&]() -> Result<bool> {
      const crypto::PublicKey key = TRY(crypto::ParsePublicKeyBase64(keys[i]));
      return crypto::VerifySignature(key, digest, *parsed);
    }();
    if (verified && *verified) return {};
    // A key the platform refuses is no reason to refuse a signature by another key.
    if (!verified && !firstError) {
      firstError = Error{"release key " + std::to_string(i + 1) + ": " + verified.error().message};
    }
  }
  std::string message = name + " does not verify asset " + GoQuote(archive.Name) +
                        " with any release key";
  if (firstError) message += " (" + firstError->message + ")";
  return Fail(message);
}

}  // namespace quorvel::update
