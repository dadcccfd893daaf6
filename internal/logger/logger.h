// The process-wide logger: "YYYY/MM/DD HH:MM:SS message" lines on standard error, one write each.
#pragma once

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

// Logs one timestamped line.
void Print(std::string_view message);

// Logs one timestamped line and ends the process with status 1.
[[noreturn]] void Fatal(std::string_view message);

}  // namespace quorvel::logger
