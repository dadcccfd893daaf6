// Win32 reading of the own environment variables; nothing portable here.
#include "internal/common/env.h"

#include <windows.h>

#include "internal/common/win32_win.h"

namespace quorvel {

std::optional<std::string> EnvironmentVariable(std::string_view name) {
  const std::wstring wideName = WideFromUtf8(name);
  std::wstring value(256, L'\0');
  for (;;) {
    // An empty value also gives 0; only the error code tells it from a missing variable.
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
      return std::nullopt;
    }
    if (length < value.size()) {
      value.resize(length);
      return Utf8FromWide(value);
    }
    // Too small: length is the size needed, its NUL included.
    value.resize(length);
  }
}

}  // namespace quorvel
