// Win32 implementation of the console query of the progress line; nothing portable here.
#include <windows.h>

#include "internal/progress/progress.h"

namespace quorvel::progress {

std::optional<int> StderrConsoleWidth() {
  const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  // A file, a pipe or NUL fails GetConsoleMode: then the line is never written.
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) {
    return std::nullopt;
  }
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(handle, &info)) return 80;
  const int width = info.srWindow.Right - info.srWindow.Left + 1;
  return width > 0 ? width : 80;
}

}  // namespace quorvel::progress
