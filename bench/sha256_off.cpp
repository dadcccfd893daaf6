// SHA-256 left out, for bench/update.sh: the same functions as internal/crypto/sha256.h doing no
// work. Linked into a bench build of the launcher as an object of its own, it takes the place of
// the platform's implementation (whose archive member the linker then never pulls in), so the
// benchmark can set the launcher with hashing against the same launcher without it.
#include "internal/crypto/sha256.h"

namespace quorvel::crypto {

struct HashState {};

void HashStateDeleter::operator()(HashState* state) const { delete state; }

Result<SHA256> NewSHA256() {
  return SHA256{std::unique_ptr<HashState, HashStateDeleter>(new HashState{})};
}

Status Update(SHA256&, std::span<const std::byte>) { return {}; }

Result<Digest> Finish(SHA256&) { return Digest{}; }

Result<Digest> DigestSoFar(const SHA256&) { return Digest{}; }

}  // namespace quorvel::crypto
