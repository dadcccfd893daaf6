// Win32 access to the own environment for the tests and the recorder; nothing portable here.
#include <windows.h>

#include "internal/common/utf.h"
#include "internal/process/environment.h"
#include "testing/recorder.h"

namespace quorvel::testing {

std::vector<std::u16string> OwnEnvironment() {
  std::vector<std::u16string> entries;
  if (wchar_t* block = GetEnvironmentStringsW(); block != nullptr) {
    entries = process::ParseEnvironmentBlock(reinterpret_cast<const char16_t*>(block));
    FreeEnvironmentStringsW(block);
  }
  return entries;
}

void SetOwnVariable(const std::string& name, const std::optional<std::string>& value) {
  const std::u16string wideName = Utf8ToUtf16(name);
  const std::u16string wideValue = Utf8ToUtf16(value.value_or(""));
  SetEnvironmentVariableW(reinterpret_cast<const wchar_t*>(wideName.c_str()),
                          value ? reinterpret_cast<const wchar_t*>(wideValue.c_str()) : nullptr);
}

}  // namespace quorvel::testing
