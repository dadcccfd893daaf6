// The checks a downloaded release archive must pass before anything of it is unpacked: the
// SHA-256 that the release record names for it, and a signature by one of the release keys, over
// the archive itself or over a statement that binds it to its release tag.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "internal/common/error.h"
#include "internal/crypto/sha256.h"
#include "internal/update/release.h"

namespace quorvel::update {

// The archive's digest as the release record promises it: none when the asset's "digest" is
// empty or names another algorithm than "sha256:", the 32 bytes after "sha256:" (hex in either
// case), or the error "malformed digest of asset NAME: VALUE" when those are not 64 hex digits.
[[nodiscard]] Result<std::optional<crypto::Digest>> PromisedDigest(const ReleaseAsset& asset);

// Fails with a message naming the asset and both values when the download's digest is not the
// promised one.
[[nodiscard]] Status CheckDigest(const ReleaseAsset& asset, const crypto::Digest& promised,
                                 const crypto::Digest& downloaded);

// The signature files are this small; a larger answer is refused while it arrives.
inline constexpr std::size_t kSignatureLimit = 4096;

// Fetches the signature asset (at most kSignatureLimit bytes) and checks that one of the keys
// (base64 DER SubjectPublicKeyInfo texts) signed the archive whose SHA-256 is digest. Every
// failure names the signature asset.
[[nodiscard]] Status CheckSignature(const Client& client, const ReleaseAsset& archive,
                                    const ReleaseAsset& signature,
                                    std::span<const std::string_view> keys,
                                    const crypto::Digest& digest);

// The asset that holds the signature of an archive's statement: the archive's name with this
// appended.
inline constexpr std::string_view kStatementSignatureSuffix = ".statement.sig";

// The statement that binds an archive to its release, the bytes a tag-binding signature covers:
//   "quorvel release statement 1\n" "tag " TAG "\n" "asset " ASSET "\n" "sha256 " HEX "\n"
// with HEX the archive's SHA-256 in 64 lower-case hex digits. Fails for a tag or asset name with a
// control character (a byte below 0x20, or 0x7F), which could make two statements alike.
[[nodiscard]] Result<std::string> ReleaseStatement(std::string_view tag, std::string_view asset,
                                                   const crypto::Digest& digest);

// Fetches the statement signature (at most kSignatureLimit bytes) and checks that one of the keys
// signed the statement of tag, the archive's name and digest: an archive of another release,
// another asset or other bytes does not verify. Every failure names the signature asset.
[[nodiscard]] Status CheckStatementSignature(const Client& client, std::string_view tag,
                                             const ReleaseAsset& archive,
                                             const ReleaseAsset& signature,
                                             std::span<const std::string_view> keys,
                                             const crypto::Digest& digest);

// The signature that an archive must carry in a launcher with release keys, chosen from the
// release record before anything is written: the statement's signature where the release has
// one, else the archive-only one. Exactly one of the two is set.
struct RequiredSignature {
  const ReleaseAsset* statement = nullptr;  // ASSET.statement.sig
  const ReleaseAsset* archive = nullptr;    // ASSET.sig
};

// The signature the chosen archive needs. With requireStatement, only a statement will do: "release
// TAG has no signed statement: asset "ASSET.statement.sig" not found" without one. Otherwise a
// release without either fails with "release TAG is not signed: asset "ASSET.sig" not found".
[[nodiscard]] Result<RequiredSignature> ChooseSignature(const ReleaseInfo& release,
                                                        std::string_view assetName,
                                                        bool requireStatement);

// Checks the archive whose SHA-256 is digest against the chosen signature: CheckStatementSignature
// with the release's tag, or CheckSignature.
[[nodiscard]] Status CheckChosenSignature(const Client& client, const ReleaseInfo& release,
                                          const ReleaseAsset& archive,
                                          const RequiredSignature& required,
                                          std::span<const std::string_view> keys,
                                          const crypto::Digest& digest);

}  // namespace quorvel::update
