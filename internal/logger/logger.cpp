#include "internal/logger/logger.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <span>

#include "internal/common/winpath.h"
#include "internal/fs/fs.h"

namespace quorvel::logger {
namespace {

// What the lines go to; guarded by LineMutex.
struct Sinks {
  bool toStderr = true;
  std::string file;          // empty: no file
  std::string startMessage;  // written before the first line that reaches the file
  std::uint64_t rotateAt = kRotateAt;
  bool started = false;  // the start line is in the file
};

// Serialises the lines of concurrent callers; a fatal line keeps it until the process ends, so
// nothing is written after it.
std::mutex& LineMutex() {
  static std::mutex mutex;
  return mutex;
}

Sinks& TheSinks() {
  static Sinks sinks;
  return sinks;
}

void AppendNumber(std::string& out, int value, int width) {
  char digits[16];
  const int length = std::snprintf(digits, sizeof digits, "%0*d", width, value);
  out.append(digits, static_cast<size_t>(length));
}

// Appends text to the log file, first rotating a full file and writing the start line when this
// is the process's first line there. Errors are dropped: the log never changes what runs.
void AppendToFile(Sinks& sinks, const LocalTime& time, std::string_view text) {
  std::string bytes;
  if (!sinks.started) {
    (void)fs::MkdirAll(winpath::Dir(sinks.file));  // a failure shows in the open below
    if (Result<fs::FileStatus> status = fs::Stat(sinks.file);
        status && !status->isDirectory && status->size >= sinks.rotateAt) {
      // Another launcher may have rotated it a moment ago; either way one old file is kept.
      (void)fs::Rename(sinks.file, sinks.file + ".1");
    }
    bytes = FormatLine(time, sinks.startMessage);
  }
  bytes += text;
  Result<fs::File> file = fs::OpenShared(sinks.file);
  if (!file) {
    return;
  }
  // One write: the lines of two launchers appending at once do not mix within a line.
  if (fs::WriteAll(*file, std::as_bytes(std::span(bytes)))) {
    sinks.started = true;
  }
}

void WriteLine(std::string_view message) {
  Sinks& sinks = TheSinks();
  const LocalTime time = Now();
  const std::string line = FormatLine(time, message);
  if (sinks.toStderr) {
    WriteStderr(line);
  }
  if (!sinks.file.empty()) {
    AppendToFile(sinks, time, line);
  }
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

void SetFile(std::string path, std::string startMessage, std::uint64_t rotateAt) {
  const std::lock_guard lock(LineMutex());
  Sinks& sinks = TheSinks();
  sinks.file = std::move(path);
  sinks.startMessage = std::move(startMessage);
  sinks.rotateAt = rotateAt;
  sinks.started = false;
}

void SetStderr(bool on) {
  const std::lock_guard lock(LineMutex());
  TheSinks().toStderr = on;
}

void Print(std::string_view message) {
  const std::lock_guard lock(LineMutex());
  WriteLine(message);
}

void Fatal(std::string_view message) {
  LineMutex().lock();
  WriteLine(message);
  // Nothing of the caller's runs after the line: no exit handlers, no destructors. Standard
  // error is written unbuffered and the file is closed after its write, so nothing is lost.
  std::_Exit(1);
}

}  // namespace quorvel::logger
