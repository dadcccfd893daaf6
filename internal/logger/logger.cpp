#include "internal/logger/logger.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace quorvel::logger {
namespace {

// Serialises the lines of concurrent callers; a fatal line keeps it until the process ends, so
// nothing is written after it.
std::mutex& LineMutex() {
  static std::mutex mutex;
  return mutex;
}

void AppendNumber(std::string& out, int value, int width) {
  char digits[16];
  const int length = std::snprintf(digits, sizeof digits, "%0*d", width, value);
  out.append(digits, static_cast<size_t>(length));
}

}  // namespace

std::string FormatLine(const LocalTime& t, std::string_view message) {
  std::string line;
  line.reserve(20 + message.size() + 1);
  AppendNumber(line, t.year, 4);
  line += '/';
  AppendNumber(line, t.month, 2);
  line += '/';
  AppendNumber(line, t.day, 2);
  line += ' ';
  AppendNumber(line, t.hour, 2);
  line += ':';
  AppendNumber(line, t.minute, 2);
  line += ':';
  AppendNumber(line, t.second, 2);
  line += ' ';
  line += message;
  if (!message.ends_with('\n')) {
    line += '\n';
  }
  return line;
}

void Print(std::string_view message) {
  const std::lock_guard lock(LineMutex());
  WriteStderr(FormatLine(Now(), message));
}

void Fatal(std::string_view message) {
  LineMutex().lock();
  WriteStderr(FormatLine(Now(), message));
  // Nothing of the caller's runs after the line: no exit handlers, no destructors. Standard
  // error is written unbuffered, so nothing is lost.
  std::_Exit(1);
}

}  // namespace quorvel::logger
