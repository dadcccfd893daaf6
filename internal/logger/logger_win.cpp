// Win32 implementation of the logger's clock and standard-error output; nothing portable here.
#include <windows.h>

#include <string>

#include "internal/common/utf.h"
#include "internal/common/win32_win.h"
#include "internal/logger/logger.h"

namespace quorvel::logger {

LocalTime Now() {
  // GetLocalTime follows the process's TZ under Wine as on Windows; the C runtime's localtime()
  // misreads Olson names and falls back to UTC.
  SYSTEMTIME st;
  GetLocalTime(&st);
  return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}

void WriteStderr(std::string_view text) {
  const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || text.empty()) {
    return;
  }
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) {
    // A console shows UTF-16 as Unicode characters whatever its code page.
    const std::u16string wide = Utf8ToUtf16(text);
    const wchar_t* data = AsWide(wide);
    size_t left = wide.size();
    while (left > 0) {
      DWORD written = 0;
      const DWORD chunk = left > 16384 ? 16384 : static_cast<DWORD>(left);
      if (!WriteConsoleW(handle, data, chunk, &written, nullptr) || written == 0) {
        return;
      }
      data += written;
      left -= written;
    }
    return;
  }
  // A pipe or a file gets the UTF-8 bytes unchanged.
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    DWORD written = 0;
    const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    if (!WriteFile(handle, data, chunk, &written, nullptr) || written == 0) {
      return;
    }
    data += written;
    left -= written;
  }
}

}  // namespace quorvel::logger
