// The process-wide logger: "YYYY/MM/DD HH:MM:SS message" lines on standard error, one write each,
// and, once a file is set, the same lines appended to that file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel::logger {

struct LocalTime {
  int year, month, day, hour, minute, second;
};

// The line for message at time t, ending in "\n" (added unless the message ends with one).
std::string FormatLine(const LocalTime& t, std::string_view message);

// The local time as the system gives it (GetLocalTime on Windows, localtime_r on POSIX).
LocalTime Now();

// Writes UTF-8 text to standard error in one write; Unicode on a console whatever its code page.
void WriteStderr(std::string_view text);

// A file size past which the log file is rotated (about 1 MiB).
inline constexpr std::uint64_t kRotateAt = 1u << 20;

// From the next line on, Print and Fatal also append their lines to the file at path (Windows
// path rules). The file and its folder are made with the first line, which is preceded by a line
// of startMessage (stamped with the same time): a process that logs nothing writes nothing.
// When the file has reached rotateAt bytes at that first line, it is renamed to path + ".1"
// (replacing an older one) and begun anew. A failure to make, rotate or write the file is
// ignored: standard error still gets every line. An empty path turns the file off.
void SetFile(std::string path, std::string startMessage, std::uint64_t rotateAt = kRotateAt);

// Whether Print and Fatal write to standard error (default true); a program without a console
// logs to its file only.
void SetStderr(bool on);

// Logs one timestamped line.
void Print(std::string_view message);

// Logs one timestamped line and ends the process with status 1.
[[noreturn]] void Fatal(std::string_view message);

}  // namespace quorvel::logger
