// POSIX implementation of the running executable's path; nothing portable here.
#include <unistd.h>

#include "internal/common/project_paths.h"
#include "internal/common/utf.h"

namespace quorvel {

std::optional<std::u16string> ExecutablePath() {
  // /proc/self/exe is itself a link to the executable; its target is the path the system
  // reports, and links inside that target are not resolved any further.
  std::string path(256, '\0');
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) {
      return std::nullopt;
    }
    if (static_cast<size_t>(length) < path.size()) {
      path.resize(static_cast<size_t>(length));
      return Utf8ToUtf16(path);
    }
    if (path.size() >= (1u << 20)) {
      return std::nullopt;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace quorvel
