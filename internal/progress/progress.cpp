/*
 * Draws a download's progress on one console line by returning to column zero and overwriting.
 * Begin captures the width and start, Advance composes, cuts and writes the text when Due allows,
 * and End blanks it. The Line record carries all state between calls; its shown count tells
 * whether something is drawn and how much must be erased.
 */
#include "internal/progress/progress.h"

#include <algorithm>
#include <cstdio>

#include "internal/logger/logger.h"

namespace quorvel::progress {
namespace {

struct Unit {
  const char* name;
  double size;
};

// Thresholds are inclusive: exactly 1 MiB gives MiB, one byte less gives "1024.0 KiB". Anything
// smaller, zero included, stays in KiB.
Unit UnitFor(std::uint64_t bytes) {
  if (bytes >= (std::uint64_t{1} << 30)) return {"GiB", double(std::uint64_t{1} << 30)};
  if (bytes >= (std::uint64_t{1} << 20)) return {"MiB", double(std::uint64_t{1} << 20)};
  return {"KiB", 1024.0};
}

std::string Fixed1(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// Cuts text to at most columns characters, not inside a UTF-8 sequence.
std::string_view Fit(std::string_view text, std::size_t columns) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character, so only lead bytes are counted and the cut
    // falls just before one.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count == columns) return text.substr(0, i);
    ++count;
  }
  return text;
}

std::size_t Columns(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

}  // namespace

std::string FormatLine(std::string_view name, std::uint64_t done,
                       std::optional<std::uint64_t> total, double bytesPerSecond) {
  // Built by appending: GCC 12 at -O3 warns falsely about chains of string temporaries here.
  std::string line(name);
  // Both sizes share this unit, so the total decides it: 512 KiB of 3 GiB reads "0.0 / 3.0 GiB".
  const Unit unit = UnitFor(total ? *total : done);
  line.append("  ").append(Fixed1(double(done) / unit.size));
  if (total) {
    line.append(" / ").append(Fixed1(double(*total) / unit.size));
  }
  line.append(" ").append(unit.name);
  if (total && *total > 0) {
    // Integer division rounds down: 12.3 of 80 MiB is 15.375, shown as 15%, so 100% appears only
    // when done reaches the total.
    const std::uint64_t share = done >= *total ? 100 : done * 100 / *total;
    line.append("  ").append(std::to_string(share)).append("%");
  }
  // Converting a negative double to an unsigned integer is undefined, hence the zero.
  const Unit rate = UnitFor(bytesPerSecond > 0 ? std::uint64_t(bytesPerSecond) : 0);
  line.append("  ").append(Fixed1(bytesPerSecond / rate.size)).append(" ").append(rate.name);
  line.append("/s");
  return line;
}

Line Begin(std::string_view name, std::optional<std::uint64_t> total, std::uint64_t startBytes,
           Clock::time_point now) {
  Line line;
  // Queried once per transfer; a console resized later keeps the old limit.
  line.width = StderrConsoleWidth();
  line.name = std::string(name);
  line.total = total;
  line.startBytes = startBytes;
  line.start = now;
  return line;
}

bool Due(const Line& line, Clock::time_point now) {
  if (line.shown == 0) return now - line.start >= kFirstDraw;
  return now - line.lastDraw >= kRedraw;
}

void Advance(Line& line, std::uint64_t done, Clock::time_point now) {
  if (!line.width || !Due(line, now)) return;
  const double seconds = std::chrono::duration<double>(now - line.start).count();
  // Bytes held beforehand don't count as speed: starting at 40 MiB and reaching 60 MiB after 5 s
  // gives 4 MiB/s. The comparison also keeps the unsigned subtraction from wrapping.
  const double rate = seconds > 0 && done > line.startBytes
                          ? double(done - line.startBytes) / seconds
                          : 0.0;
  // One column short of the width: a line that fills the last column wraps on some consoles,
  // and a carriage return would then rewrite only its second half.
  const std::size_t room = *line.width > 1 ? std::size_t(*line.width - 1) : 1;
  const std::string full = FormatLine(line.name, done, line.total, rate);
  const std::string_view text = Fit(full, room);
  const std::size_t columns = Columns(text);
  std::string out = "\r";
  out.append(text);
  // A shorter text would leave the old tail visible: 46 columns over 50 need 4 spaces.
  if (columns < line.shown) out.append(line.shown - columns, ' ');
  logger::WriteStderr(out);
  // Keeps the widest extent drawn, so End blanks all of it.
  line.shown = std::max(columns, line.shown);
  line.lastDraw = now;
}

void End(Line& line) {
  if (!line.width || line.shown == 0) return;
  std::string out = "\r";
  out.append(line.shown, ' ').append("\r");
  logger::WriteStderr(out);
  // Makes a second End write nothing.
  line.shown = 0;
}

}  // namespace quorvel::progress
