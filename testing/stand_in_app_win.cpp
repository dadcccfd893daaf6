// Win32 stand-in for the application in update tests and the demo; nothing portable here.
// Built twice, as the "old" installed and the "new" released quorvel.exe (QUORVEL_APP_VERSION),
// so the two differ in their bytes and say which one ran. On start it writes, in its working
// directory or at the path in QUORVEL_STARTED, the UTF-8 text
//   quorvel VERSION started in DIR
//   arg WORD            (one line per argument after its own path, as CommandLineToArgvW gives)
//   end
// under PATH.tmp first and then renamed, so a reader that sees the file sees all of it.
#include <windows.h>
#include <shellapi.h>

#include <string>

#ifndef QUORVEL_APP_VERSION
#error "QUORVEL_APP_VERSION names the build"
#endif

#include "internal/common/win32_win.h"

namespace {

std::wstring Variable(const wchar_t* name, const wchar_t* fallback) {
  wchar_t buffer[32768];
  const DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
  return n == 0 || n >= 32768 ? std::wstring(fallback) : std::wstring(buffer, n);
}

}  // namespace

int wmain() {
  wchar_t cwd[32768];
  GetCurrentDirectoryW(32768, cwd);
  std::string text =
      "quorvel " QUORVEL_APP_VERSION " started in " + quorvel::Utf8FromWide(cwd) + "\n";
  int count = 0;
  if (wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count); words != nullptr) {
    for (int i = 1; i < count; ++i) {
      text += "arg " + quorvel::Utf8FromWide(words[i]) + "\n";
    }
    LocalFree(words);
  }
  text += "end\n";

  const std::wstring path = Variable(L"QUORVEL_STARTED", L"started.txt");
  const std::wstring tmp = path + L".tmp";
  HANDLE file = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return 3;
  }
  DWORD written = 0;
  const BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  if (!ok || written != text.size() ||
      !MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return 3;
  }
  return 0;
}
