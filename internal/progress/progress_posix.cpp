// POSIX implementation of the console query of the progress line; nothing portable here.
#include <sys/ioctl.h>
#include <unistd.h>

#include "internal/progress/progress.h"

namespace quorvel::progress {

std::optional<int> StderrConsoleWidth() {
  if (!isatty(STDERR_FILENO)) return std::nullopt;
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return int(size.ws_col);
}

}  // namespace quorvel::progress
