// Win32 implementation of the running executable's path; nothing portable here.
#include <windows.h>

#include "internal/common/project_paths.h"
#include "internal/common/win32_win.h"

namespace quorvel {

std::optional<std::u16string> ExecutablePath() {
  // GetModuleFileNameW truncates silently when the buffer is too small (and reports the full
  // buffer length), so grow until the path fits; paths can be far longer than MAX_PATH.
  std::u16string path(MAX_PATH, u'\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(path.size());
    const DWORD length =
        GetModuleFileNameW(nullptr, AsWide(path), size);
    if (length == 0) {
      return std::nullopt;
    }
    if (length < size) {
      path.resize(length);
      return path;
    }
    if (size >= 32768 * 2) {
      return std::nullopt;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace quorvel
