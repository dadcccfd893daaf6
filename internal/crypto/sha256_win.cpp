// CNG (bcrypt) implementation of SHA-256; nothing portable here.
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <string>

#include "internal/common/system_error_win.h"
#include "internal/crypto/sha256.h"

namespace quorvel::crypto {
namespace {

std::string StatusText(const char* op, NTSTATUS status) {
  return std::string("sha256: ") + op + " failed: " + NtStatusText(status);
}

}  // namespace

struct HashState {
  // Stays null in the copy that DigestSoFar makes, so the check for a finished hash looks at the
  // hash handle and not at this one.
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
};

void HashStateDeleter::operator()(HashState* state) const {
  // The hash goes before the provider it was created from. Either handle may be null: both when
  // opening the provider failed, the hash alone when creating it failed, the provider alone in a
  // copy.
  if (state->hash != nullptr) BCryptDestroyHash(state->hash);
  if (state->algorithm != nullptr) BCryptCloseAlgorithmProvider(state->algorithm, 0);
  delete state;
}

Result<SHA256> NewSHA256() {
  SHA256 hash{std::unique_ptr<HashState, HashStateDeleter>(new HashState{})};
  NTSTATUS status =
      BCryptOpenAlgorithmProvider(&hash.state->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  if (!BCRYPT_SUCCESS(status)) return Fail(StatusText("BCryptOpenAlgorithmProvider", status));
  // No hash object buffer of ours: CNG allocates it (Windows 7 and later).
  status = BCryptCreateHash(hash.state->algorithm, &hash.state->hash, nullptr, 0, nullptr, 0, 0);
  if (!BCRYPT_SUCCESS(status)) return Fail(StatusText("BCryptCreateHash", status));
  return hash;
}

Status Update(SHA256& hash, std::span<const std::byte> data) {
  if (!hash.state || hash.state->hash == nullptr) return Fail("sha256: hash already finished");
  // BCryptHashData takes a ULONG count: feed large pieces in parts.
  while (!data.empty()) {
    // 1 << 30 fits a ULONG, and each pass drops what it has hashed from data: 2.5 GiB goes in as 1
    // GiB, 1 GiB and 0.5 GiB. An empty span makes no call and succeeds.
    const std::size_t n = std::min<std::size_t>(data.size(), 1u << 30);
    const NTSTATUS status = BCryptHashData(
        hash.state->hash,
        reinterpret_cast<PUCHAR>(const_cast<std::byte*>(data.data())),
        static_cast<ULONG>(n), 0);
    if (!BCRYPT_SUCCESS(status)) return Fail(StatusText("BCryptHashData", status));
    data = data.subspan(n);
  }
  return {};
}

Result<Digest> Finish(SHA256& hash) {
  if (!hash.state || hash.state->hash == nullptr) return Fail("sha256: hash already finished");
  Digest digest{};
  const NTSTATUS status =
      BCryptFinishHash(hash.state->hash, reinterpret_cast<PUCHAR>(digest.data()),
                       static_cast<ULONG>(digest.size()), 0);
  // Released before the status is looked at, so a failed finish closes the hash just as a good one
  // does.
  hash.state.reset();
  if (!BCRYPT_SUCCESS(status)) return Fail(StatusText("BCryptFinishHash", status));
  return digest;
}

Result<Digest> DigestSoFar(const SHA256& hash) {
  if (!hash.state || hash.state->hash == nullptr) return Fail("sha256: hash already finished");
  // The copy uses the original's algorithm handle, which it does not own (left null in it).
  SHA256 copy{std::unique_ptr<HashState, HashStateDeleter>(new HashState{})};
  const NTSTATUS status = BCryptDuplicateHash(hash.state->hash, &copy.state->hash, nullptr, 0, 0);
  if (!BCRYPT_SUCCESS(status)) return Fail(StatusText("BCryptDuplicateHash", status));
  // Finish destroys the copy before this returns, while the caller's hash still holds the provider
  // open, and that hash can go on taking data.
  return Finish(copy);
}

}  // namespace quorvel::crypto
