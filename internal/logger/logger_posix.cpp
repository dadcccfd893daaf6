// POSIX implementation of the logger's clock and standard-error output; nothing portable here.
#include <cerrno>
#include <ctime>
#include <unistd.h>

#include "internal/logger/logger.h"

namespace quorvel::logger {

// Reads the local clock to the second and writes text to standard error, dropping write errors.
LocalTime Now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // tm counts years from 1900 and months from 0: 124 and 2 become 2024 and 3.
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

void WriteStderr(std::string_view text) {
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t written = write(STDERR_FILENO, data, left);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    // Zero also ends the loop, which would otherwise spin without progress.
    if (written <= 0) {
      return;
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
}

}  // namespace quorvel::logger
