// The checks a downloaded release archive must pass before anything of it is unpacked: the
// SHA-256 that the release record names for it, and a signature by one of the release keys.
#pragma once

#include <optional>
#include <span>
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

}  // namespace quorvel::update
