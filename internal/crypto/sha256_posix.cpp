// OpenSSL (libcrypto EVP) implementation of SHA-256; nothing portable here.
#include <openssl/evp.h>

#include "internal/crypto/sha256.h"

namespace quorvel::crypto {

struct HashState {
  EVP_MD_CTX* context = nullptr;
};

// Also runs for a state whose context could not be allocated: EVP_MD_CTX_free accepts null.
void HashStateDeleter::operator()(HashState* state) const {
  EVP_MD_CTX_free(state->context);
  delete state;
}

Result<SHA256> NewSHA256() {
  SHA256 hash{std::unique_ptr<HashState, HashStateDeleter>(new HashState{EVP_MD_CTX_new()})};
  // On either failure the local hash goes out of scope and its deleter frees what was allocated,
  // so nothing half set up is returned.
  if (hash.state->context == nullptr ||
      EVP_DigestInit_ex(hash.state->context, EVP_sha256(), nullptr) != 1) {
    return Fail("sha256: the hash cannot be set up");
  }
  return hash;
}

Status Update(SHA256& hash, std::span<const std::byte> data) {
  if (!hash.state || hash.state->context == nullptr) return Fail("sha256: hash already finished");
  if (EVP_DigestUpdate(hash.state->context, data.data(), data.size()) != 1) {
    return Fail("sha256: hashing failed");
  }
  return {};
}

Result<Digest> Finish(SHA256& hash) {
  if (!hash.state || hash.state->context == nullptr) return Fail("sha256: hash already finished");
  Digest digest{};
  unsigned int size = 0;
  const int done = EVP_DigestFinal_ex(hash.state->context,
                                      reinterpret_cast<unsigned char*>(digest.data()), &size);
  // The state goes whether or not the final step succeeded, so done is kept and judged afterwards.
  // From here on Update, Finish and DigestSoFar find a null state and refuse.
  hash.state.reset();
  if (done != 1 || size != digest.size()) return Fail("sha256: hashing failed");
  return digest;
}

Result<Digest> DigestSoFar(const SHA256& hash) {
  if (!hash.state || hash.state->context == nullptr) return Fail("sha256: hash already finished");
  // Finish releases the state it is given, so the digest is taken from a copy of the context; the
  // caller's hash stays open for further Update calls.
  SHA256 copy{std::unique_ptr<HashState, HashStateDeleter>(new HashState{EVP_MD_CTX_new()})};
  if (copy.state->context == nullptr ||
      EVP_MD_CTX_copy_ex(copy.state->context, hash.state->context) != 1) {
    return Fail("sha256: the hash cannot be copied");
  }
  return Finish(copy);
}

}  // namespace quorvel::crypto
