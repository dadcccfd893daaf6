/*
 * Decides whether a downloaded archive matches what its release record and the release keys vouch
 * for, working from the archive's SHA-256 rather than its bytes. The digest promised by the record
 * is parsed and compared on its own, without network access. For the signature, a caller first
 * picks the asset from the record, then passes that choice with the computed digest to the check,
 * which dispatches to the statement or archive-only path. Both paths end in one helper that
 * fetches the signature file and tries the keys; they differ only in which digest the signature
 * must cover. No state is kept between calls.
 */
#include "internal/update/release_check.h"

#include <cstddef>
#include <string>

#include "internal/common/ascii.h"
#include "internal/common/text.h"
#include "internal/crypto/signature.h"

namespace quorvel::update {
namespace {

constexpr std::string_view kSHA256Prefix = "sha256:";
// These bytes are part of what is signed, so changing any of them, the final newline included,
// makes existing statement signatures stop verifying.
constexpr std::string_view kStatementHead = "quorvel release statement 1\n";

// Fetches the signature asset and checks that one of the keys (base64 DER SubjectPublicKeyInfo
// texts) signed the bytes whose SHA-256 is digest; what names those bytes in the refusal.
Status VerifyByAnyKey(const Client& client, const ReleaseAsset& signature,
                      std::span<const std::string_view> keys, const crypto::Digest& digest,
                      const std::string& what) {
  // Prefixed to each failure below, so that fetch, parse and verification errors all name the
  // signature asset.
  const std::string name = "signature " + GoQuote(signature.Name);
  Result<std::string> content = FetchAsset(client, signature.URL, kSignatureLimit);
  if (!content) return Fail(name + ": " + content.error().message);
  const Result<crypto::Signature> parsed =
      crypto::ParseSignatureFile(std::as_bytes(std::span(content->data(), content->size())));
  if (!parsed) return Fail(name + ": " + parsed.error().message);
  std::optional<Error> firstError;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // The lambda gives TRY its own function to return from: a key that does not parse ends this
    // attempt, not the whole loop. The result has three outcomes: true, false (a usable key that
    // did not sign) and an error.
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
  // Reached also when keys is empty, so having no keys refuses the archive. Only the first key
  // error is appended: if key 1 cannot be parsed and key 2 did not sign, the text ends with
  // "(release key 1: ...)".
  std::string message = name + " does not verify " + what + " with any release key";
  if (firstError) message += " (" + firstError->message + ")";
  return Fail(message);
}

}  // namespace

Result<std::optional<crypto::Digest>> PromisedDigest(const ReleaseAsset& asset) {
  std::string_view value = asset.digest;
  // Other algorithms are not checked: the download's SHA-256 is all there is to compare with.
  if (!value.starts_with(kSHA256Prefix)) return std::nullopt;
  // A server may spell the digits in capitals.
  const std::optional<crypto::Digest> digest =
      crypto::ParseHex(value.substr(kSHA256Prefix.size()), crypto::HexLetters::Any);
  // A bare "sha256:" lands here too: the prefix commits the record to a digest, so an unreadable
  // one is an error and not the same as none.
  if (!digest) {
    return Fail("malformed digest of asset " + GoQuote(asset.Name) + ": " + GoQuote(value));
  }
  return *digest;
}

Status CheckDigest(const ReleaseAsset& asset, const crypto::Digest& promised,
                   const crypto::Digest& downloaded) {
  if (promised == downloaded) return {};
  return Fail("digest mismatch for asset " + GoQuote(asset.Name) + ": the release says " +
              asset.digest + ", the download has " + std::string(kSHA256Prefix) +
              crypto::Hex(downloaded));
}

Status CheckSignature(const Client& client, const ReleaseAsset& archive,
                      const ReleaseAsset& signature, std::span<const std::string_view> keys,
                      const crypto::Digest& digest) {
  return VerifyByAnyKey(client, signature, keys, digest, "asset " + GoQuote(archive.Name));
}

Result<std::string> ReleaseStatement(std::string_view tag, std::string_view asset,
                                     const crypto::Digest& digest) {
  // Line breaks separate the fields, so they must not occur inside one. Tag "1\nasset x" with
  // asset "y" would otherwise give the same bytes as tag "1" with asset "x\nasset y".
  if (ascii::HasControl(tag) || ascii::HasControl(asset)) {
    return Fail("release " + GoQuote(tag) + " and asset " + GoQuote(asset) +
                " cannot be named in a statement: a control character");
  }
  return std::string(kStatementHead) + "tag " + std::string(tag) + "\nasset " +
         std::string(asset) + "\nsha256 " + crypto::Hex(digest) + "\n";
}

Status CheckStatementSignature(const Client& client, std::string_view tag,
                               const ReleaseAsset& archive, const ReleaseAsset& signature,
                               std::span<const std::string_view> keys,
                               const crypto::Digest& digest) {
  // The statement is rebuilt from the caller's own tag, name and digest, never downloaded, so a
  // signature made for other values fails to verify. It is hashed because the helper checks
  // signatures against a SHA-256.
  const std::string statement = TRY(ReleaseStatement(tag, archive.Name, digest));
  crypto::SHA256 hash = TRY(crypto::NewSHA256());
  TRY(crypto::Update(hash, std::as_bytes(std::span(statement.data(), statement.size()))));
  const crypto::Digest statementDigest = TRY(crypto::Finish(hash));
  return VerifyByAnyKey(client, signature, keys, statementDigest,
                        "the statement of release " + std::string(tag) + " for asset " +
                            GoQuote(archive.Name));
}

// For "a.zip" this looks up "a.zip.statement.sig", then "a.zip.sig". A record read with keepAssets
// must have kept those names, or they count as not found. The returned pointers come from the
// release's asset list, so the release must outlive them unchanged.
Result<RequiredSignature> ChooseSignature(const ReleaseInfo& release, std::string_view assetName,
                                          bool requireStatement) {
  const std::string statementName = std::string(assetName) + std::string(kStatementSignatureSuffix);
  if (const ReleaseAsset* statement = FindAsset(release, statementName)) {
    return RequiredSignature{.statement = statement};
  }
  if (requireStatement) {
    return Fail("release " + release.TagName + " has no signed statement: asset " +
                GoQuote(statementName) + " not found");
  }
  const std::string signatureName = std::string(assetName) + ".sig";
  if (const ReleaseAsset* signature = FindAsset(release, signatureName)) {
    return RequiredSignature{.archive = signature};
  }
  return Fail("release " + release.TagName + " is not signed: asset " + GoQuote(signatureName) +
              " not found");
}

Status CheckChosenSignature(const Client& client, const ReleaseInfo& release,
                            const ReleaseAsset& archive, const RequiredSignature& required,
                            std::span<const std::string_view> keys, const crypto::Digest& digest) {
  if (required.statement != nullptr) {
    return CheckStatementSignature(client, release.TagName, archive, *required.statement, keys,
                                   digest);
  }
  // Without a statement, the archive pointer is dereferenced unchecked: pass a value that
  // ChooseSignature returned, not a default-constructed one.
  return CheckSignature(client, archive, *required.archive, keys, digest);
}

}  // namespace quorvel::update
