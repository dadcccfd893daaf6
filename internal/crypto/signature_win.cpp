// CNG (bcrypt) implementation of the ECDSA P-256 check; nothing portable here.
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/common/system_error_win.h"
#include "internal/crypto/signature.h"

namespace quorvel::crypto {
namespace {

// From ntstatus.h, which does not mix with windows.h.
constexpr NTSTATUS kInvalidSignature = static_cast<NTSTATUS>(0xC000A000L);

std::string StatusText(const char* op, NTSTATUS status) {
  return std::string("signature: ") + op + " failed: " + NtStatusText(status);
}

struct Algorithm {
  BCRYPT_ALG_HANDLE handle = nullptr;
  Algorithm() = default;
  Algorithm(const Algorithm&) = delete;
  Algorithm& operator=(const Algorithm&) = delete;
  ~Algorithm() {
    if (handle != nullptr) BCryptCloseAlgorithmProvider(handle, 0);
  }
};

struct Key {
  BCRYPT_KEY_HANDLE handle = nullptr;
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (handle != nullptr) BCryptDestroyKey(handle);
  }
};

}  // namespace

Result<bool> VerifySignature(const PublicKey& key, const Digest& digest,
                             const Signature& signature) {
  Algorithm algorithm;
  NTSTATUS status =
      BCryptOpenAlgorithmProvider(&algorithm.handle, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0);
  if (!BCRYPT_SUCCESS(status)) return Fail(StatusText("BCryptOpenAlgorithmProvider", status));

  // BCRYPT_ECCPUBLIC_BLOB: the blob header, then X and Y.
  std::vector<UCHAR> blob(sizeof(BCRYPT_ECCKEY_BLOB) + key.xy.size());
  const BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
  std::copy_n(reinterpret_cast<const UCHAR*>(&header), sizeof header, blob.begin());
  std::copy_n(reinterpret_cast<const UCHAR*>(key.xy.data()), key.xy.size(),
              blob.begin() + sizeof header);
  Key imported;
  status = BCryptImportKeyPair(algorithm.handle, nullptr, BCRYPT_ECCPUBLIC_BLOB, &imported.handle,
                               blob.data(), static_cast<ULONG>(blob.size()), 0);
  if (!BCRYPT_SUCCESS(status)) return Fail(StatusText("BCryptImportKeyPair", status));

  // CNG takes the signature as r || s, which is what Signature holds.
  // CNG's inputs are not const, though it only reads them.
  const auto input = [](const auto& bytes) {
    return reinterpret_cast<PUCHAR>(const_cast<std::byte*>(bytes.data()));
  };
  status = BCryptVerifySignature(imported.handle, nullptr, input(digest),
                                 static_cast<ULONG>(digest.size()), input(signature),
                                 static_cast<ULONG>(signature.size()), 0);
  if (BCRYPT_SUCCESS(status)) return true;
  if (status == kInvalidSignature) return false;
  return Fail(StatusText("BCryptVerifySignature", status));
}

}  // namespace quorvel::crypto
