// Win32 access to the own environment for the tests and the recorder; nothing portable here.
#include <windows.h>

#include "internal/common/win32_win.h"
#include "internal/process/environment.h"
#include "testing/recorder.h"

namespace quorvel::testing {

std::vector<std::u16string> OwnEnvironment() {
  std::vector<std::u16string> entries;
  if (wchar_t* block = GetEnvironmentStringsW(); block != nullptr) {
    entries = process::ParseEnvironmentBlock(AsUtf16(block));
    FreeEnvironmentStringsW(block);
  }
  return entries;
}

void SetOwnVariable(const std::string& name, const std::optional<std::string>& value) {
  const std::u16string wideName = Utf8ToUtf16(name);
  const std::u16string wideValue = Utf8ToUtf16(value.value_or(""));
  SetEnvironmentVariableW(AsWide(wideName), value ? AsWide(wideValue) : nullptr);
}

}  // namespace quorvel::testing
