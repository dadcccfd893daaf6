// The public keys that release archives must be signed with, stamped in at build time (cache
// setting QUORVEL_RELEASE_KEYS, a list of PEM files). Each is the base64 text of the key's DER
// SubjectPublicKeyInfo. No keys (the default): releases need no signature.
#pragma once

#include <span>
#include <string_view>

namespace quorvel::buildinfo {

extern const std::span<const std::string_view> ReleaseKeys;

}  // namespace quorvel::buildinfo
