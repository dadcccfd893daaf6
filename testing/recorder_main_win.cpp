// Win32 entry of the recorder test program; nothing portable here.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>

#include "internal/common/env.h"
#include "internal/common/win32_win.h"
#include "testing/recorder.h"

namespace quorvel::testing {
namespace {

StdStream Observe(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  StdStream stream;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    stream.kind = "invalid";
    return stream;
  }
  DWORD mode = 0;
  switch (GetFileType(handle)) {
    case FILE_TYPE_CHAR:
      stream.kind = GetConsoleMode(handle, &mode) ? "console" : "null";
      break;
    case FILE_TYPE_PIPE:
      stream.kind = "pipe";
      break;
    case FILE_TYPE_DISK:
      stream.kind = "file";
      break;
    default:
      // FILE_TYPE_UNKNOWN comes back both from a failed call and for a type Windows cannot name.
      // Only the last error tells them apart, so no other API call may come in between.
      stream.kind = GetLastError() == NO_ERROR ? "other" : "invalid";
      return stream;
  }
  // Only this kind is probed: on a pipe or console the read could block or take input, and the
  // write would leave an x in the output.
  if (stream.kind == "null") {
    // Reading the null device gives at once zero bytes, writing swallows the bytes; a handle
    // opened without that access is refused either way.
    char byte = 'x';
    DWORD done = 0;
    stream.readable = ReadFile(handle, &byte, 1, &done, nullptr) != 0;
    stream.writable = WriteFile(handle, &byte, 1, &done, nullptr) != 0;
  }
  return stream;
}

}  // namespace
}  // namespace quorvel::testing

int wmain() {
  using namespace quorvel;
  using namespace quorvel::testing;
  Record record;
  const wchar_t* commandLine = GetCommandLineW();
  record.commandLine = AsUtf16(commandLine);
  int count = 0;
  // The pointers and the words share one block, so a single LocalFree releases them once the words
  // are copied into the record.
  if (wchar_t** words = CommandLineToArgvW(commandLine, &count); words != nullptr) {
    for (int i = 0; i < count; ++i) {
      record.argv.push_back(AsUtf16(words[i]));
    }
    LocalFree(words);
  }
  std::wstring cwd(MAX_PATH, L'\0');
  // The call returns the length without the terminator when the path fits, otherwise the size
  // needed including it. For a path of 300 characters the first call returns 301, cwd grows to
  // 301, and the second returns 300, which ends the loop. A failure returns 0 and leaves the
  // string empty.
  for (;;) {
    const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data());
    if (length < cwd.size()) {
      cwd.resize(length);
      break;
    }
    cwd.resize(length);
  }
  record.workingDir = AsUtf16(cwd);
  record.environment = OwnEnvironment();
  record.input = Observe(STD_INPUT_HANDLE);
  record.output = Observe(STD_OUTPUT_HANDLE);
  record.error = Observe(STD_ERROR_HANDLE);

  RecorderSettings settings;
  settings.recordPath = EnvironmentVariable("QUORVEL_RECORD").value_or(settings.recordPath);
  settings.holdPath = EnvironmentVariable("QUORVEL_RECORD_HOLD").value_or("");
  settings.exitCode = std::atoi(EnvironmentVariable("QUORVEL_RECORD_EXIT").value_or("0").c_str());
  return FinishRecording(record, settings);
}
