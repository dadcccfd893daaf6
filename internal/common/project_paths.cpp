/*
 * Turns the UTF-16 executable path into a UTF-8 directory; without a path, the current directory
 * stands in.
 */
#include "internal/common/project_paths.h"

#include "internal/common/utf.h"
#include "internal/common/winpath.h"

namespace quorvel {

std::string RuntimeBaseDir() {
  const std::optional<std::u16string> exe = ExecutablePath();
  if (!exe) {
    return ".";
  }
  return winpath::Dir(Utf16ToUtf8(*exe));
}

std::string RootDir() { return RuntimeBaseDir(); }

}  // namespace quorvel
