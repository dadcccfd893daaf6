// OpenSSL (libcrypto) implementation of the ECDSA P-256 check; nothing portable here.
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>

#include "internal/crypto/signature.h"

namespace quorvel::crypto {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct SignatureFree {
  void operator()(ECDSA_SIG* signature) const { ECDSA_SIG_free(signature); }
};
// For the buffer that i2d_ECDSA_SIG allocates, which belongs to OpenSSL's allocator and not to
// delete or free.
struct BytesFree {
  void operator()(unsigned char* bytes) const { OPENSSL_free(bytes); }
};

}  // namespace

Result<bool> VerifySignature(const PublicKey& key, const Digest& digest,
                             const Signature& signature) {
  // libcrypto reads keys as SubjectPublicKeyInfo and signatures as DER: build both again.
  std::array<std::byte, kP256KeyInfoPrefix.size() + 64> info{};
  std::copy(kP256KeyInfoPrefix.begin(), kP256KeyInfoPrefix.end(), info.begin());
  std::copy(key.xy.begin(), key.xy.end(), info.begin() + kP256KeyInfoPrefix.size());
  const auto* in = reinterpret_cast<const unsigned char*>(info.data());
  // d2i_PUBKEY moves the pointer it is given, hence the separate in. The input is 27 + 64 = 91
  // bytes.
  std::unique_ptr<EVP_PKEY, KeyFree> pkey(d2i_PUBKEY(nullptr, &in, static_cast<long>(info.size())));
  if (!pkey) return Fail("public key: not a point on the P-256 curve");

  std::unique_ptr<ECDSA_SIG, SignatureFree> sig(ECDSA_SIG_new());
  const auto* rs = reinterpret_cast<const unsigned char*>(signature.data());
  BIGNUM* r = BN_bin2bn(rs, 32, nullptr);
  BIGNUM* s = BN_bin2bn(rs + 32, 32, nullptr);
  // ECDSA_SIG_set0 takes over r and s only when it succeeds; on every path into this branch they
  // are still ours and must be freed by hand. BN_free accepts null, so it does not matter which
  // allocation failed.
  if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return Fail("signature: out of memory");
  }
  // A null der makes i2d_ECDSA_SIG allocate the buffer and leave der at its start; derOwner takes
  // it before the size is checked.
  unsigned char* der = nullptr;
  const int derSize = i2d_ECDSA_SIG(sig.get(), &der);
  std::unique_ptr<unsigned char, BytesFree> derOwner(der);
  if (derSize <= 0) return Fail("signature: cannot be encoded");

  std::unique_ptr<EVP_PKEY_CTX, ContextFree> context(EVP_PKEY_CTX_new(pkey.get(), nullptr));
  // EVP_PKEY_verify takes a finished digest and does no hashing; naming SHA-256 here tells it
  // which hash the digest comes from.
  if (!context || EVP_PKEY_verify_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256()) != 1) {
    return Fail("signature: the check cannot be set up");
  }
  // 1: valid; 0: does not verify; below 0: a malformed signature, which does not verify either.
  return EVP_PKEY_verify(context.get(), der, static_cast<std::size_t>(derSize),
                         reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) == 1;
}

}  // namespace quorvel::crypto
