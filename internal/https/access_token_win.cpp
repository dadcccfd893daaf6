// Win32 half of the access token's sources: the Credential Manager; nothing portable here.
#include <windows.h>
#include <wincred.h>

#include <memory>
#include <string>

#include "internal/common/system_error_win.h"
#include "internal/common/win32_win.h"
#include "internal/https/access_token.h"

namespace quorvel::https {
namespace {

struct CredentialFree {
  void operator()(CREDENTIALW* credential) const { CredFree(credential); }
};

}  // namespace

Result<std::optional<std::string>> GenericCredentialSecret(std::string_view target) {
  const std::wstring wideTarget = WideFromUtf8(target);
  CREDENTIALW* raw = nullptr;
  if (!CredReadW(wideTarget.c_str(), CRED_TYPE_GENERIC, 0, &raw)) {
    const DWORD code = GetLastError();
    if (code == ERROR_NOT_FOUND) return std::optional<std::string>();
    return Fail(Win32ErrorText(code));
  }
  std::unique_ptr<CREDENTIALW, CredentialFree> credential(raw);
  if (!credential->CredentialBlob || credential->CredentialBlobSize == 0) {
    return std::optional<std::string>(std::string());
  }
  std::string secret(reinterpret_cast<const char*>(credential->CredentialBlob),
                     credential->CredentialBlobSize);
  // The copy is all the caller gets; the system's buffer is wiped before it is freed.
  SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
  return std::optional<std::string>(std::move(secret));
}

}  // namespace quorvel::https
