// Win32 texts and kinds of system errors; nothing portable here.
#include <windows.h>

#include <cstdio>
#include <string>

#include "internal/common/system_error_win.h"
#include "internal/common/win32_win.h"

namespace quorvel {

std::string Win32ErrorText(std::uint32_t code) {
  // No arguments are passed for placeholders such as %1, so they must be left in the text as they
  // are.
  constexpr DWORD kFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  wchar_t buffer[512];
  DWORD n = FormatMessageW(kFlags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                           buffer, 512, nullptr);
  // There may be no US English text on this system; language 0 lets Windows choose one.
  if (n == 0) {
    n = FormatMessageW(kFlags, nullptr, code, 0, buffer, 512, nullptr);
  }
  if (n == 0) {
    return "Windows error " + std::to_string(code);
  }
  // n counts units without the NUL, so lowering it is enough to cut the line break, and a text of
  // nothing else ends as empty.
  while (n > 0 && (buffer[n - 1] == L'\r' || buffer[n - 1] == L'\n' || buffer[n - 1] == L' ')) {
    --n;
  }
  return Utf8FromWide(std::wstring_view(buffer, n));
}

Error ErrorFromWin32(std::string_view op, std::string_view path, std::uint32_t code) {
  std::string message;
  message.reserve(op.size() + path.size() + 60);
  message.append(op).append(" ").append(path).append(": ").append(Win32ErrorText(code));
  return Error{std::move(message), code};
}

std::string NtStatusText(std::int32_t status) {
  char text[32];
  // %lX needs an unsigned long, which has 32 bits on Windows, so a negative status prints as eight
  // digits: -1 gives 0xFFFFFFFF.
  std::snprintf(text, sizeof text, "NTSTATUS 0x%08lX", static_cast<unsigned long>(status));
  return text;
}

bool IsNotFound(const Error& error) {
  return error.systemCode == ERROR_FILE_NOT_FOUND || error.systemCode == ERROR_PATH_NOT_FOUND;
}

}  // namespace quorvel
