// The one-line download progress on a console: "NAME  DONE / TOTAL MiB  PCT%  RATE MiB/s",
// rewritten in place and cleared at the end. Nothing at all is written when standard error is not
// a console (a file, a pipe, NUL), so the log stays as it is there.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::progress {

using Clock = std::chrono::steady_clock;

// The columns of the console on standard error, or nothing when standard error is not a console
// (Windows: GetConsoleMode fails on it; POSIX: it is not a terminal).
[[nodiscard]] std::optional<int> StderrConsoleWidth();

// The text of the line: the name, the bytes so far and the total when known, the share done when
// the total is known, and the rate. Sizes are shown in KiB, MiB or GiB by the larger figure.
[[nodiscard]] std::string FormatLine(std::string_view name, std::uint64_t done,
                                     std::optional<std::uint64_t> total, double bytesPerSecond);

// One download's line. A plain record: Begin fills it, Advance and End use it.
struct Line {
  std::optional<int> width;  // nothing: not a console, and nothing is ever written
  std::string name;
  std::optional<std::uint64_t> total;
  std::uint64_t startBytes = 0;  // already in the file when this transfer began
  Clock::time_point start;
  Clock::time_point lastDraw;
  std::size_t shown = 0;  // columns of the line on the console now; 0: none shown
};

// The first drawing waits this long, so a short download shows nothing; then at most four a
// second.
inline constexpr std::chrono::milliseconds kFirstDraw{1000};
inline constexpr std::chrono::milliseconds kRedraw{250};

// A line for a transfer of name that starts with startBytes already held (a resumed download).
[[nodiscard]] Line Begin(std::string_view name, std::optional<std::uint64_t> total,
                         std::uint64_t startBytes, Clock::time_point now = Clock::now());

// Whether a line with done bytes is due at now: after kFirstDraw, then every kRedraw.
[[nodiscard]] bool Due(const Line& line, Clock::time_point now);

// Redraws the line with done bytes (all of the file, startBytes included) when it is due.
void Advance(Line& line, std::uint64_t done, Clock::time_point now = Clock::now());

// Clears a shown line, leaving the cursor at the start of the now empty line.
void End(Line& line);

}  // namespace quorvel::progress
