// POSIX access to the own environment for the tests and the recorder; nothing portable here.
#include <cstdlib>

#include "internal/common/utf.h"
#include "testing/recorder.h"

extern char** environ;

namespace quorvel::testing {

std::vector<std::u16string> OwnEnvironment() {
  std::vector<std::u16string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    entries.push_back(Utf8ToUtf16(*entry));
  }
  return entries;
}

void SetOwnVariable(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

}  // namespace quorvel::testing
