// libFuzzer target: the readers of response header fields (Content-Range, Content-Length, ETag
// strength, HTTP dates) and of the raw head that WinHTTP hands over. The input is taken as a
// field value, as a raw head, as UTF-16 units of a head, and its first bytes as numbers. Besides
// memory errors it checks:
// - a Content-Range that reads gives FIRST <= LAST < TOTAL and its own spelling reads the same;
//   three numbers spelt as a Content-Range read back exactly when they are such a range;
// - Content-Length reads any number spelt with blanks around it;
// - a date that reads, written again as an IMF-fixdate, reads as the same second; and any second
//   of the years 0000 to 9999 written as one reads back as that second;
// - the raw head's fields have names without a colon, neither names nor values with blanks at
//   their ends, and the server's bytes widened one a unit come back unchanged.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "internal/common/ascii.h"
#include "internal/https/headers.h"
#include "internal/https/http_date.h"

namespace {

using namespace quorvel;

// The IMF-fixdate of a second, or empty outside the years 0000 to 9999.
std::string FormatHTTPDate(std::int64_t seconds) {
  using namespace std::chrono;
  const sys_seconds time{std::chrono::seconds(seconds)};
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss<std::chrono::seconds> clock{time - day};
  const int y = static_cast<int>(date.year());
  if (y < 0 || y > 9999) return {};
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                kDays[weekday(day).c_encoding()], static_cast<unsigned>(date.day()),
                kMonths[static_cast<unsigned>(date.month()) - 1], y,
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

std::uint64_t Word(const std::uint8_t* data, std::size_t size, std::size_t index) {
  std::uint64_t value = 0;
  if (size >= (index + 1) * 8) std::memcpy(&value, data + index * 8, 8);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto range = https::ParseContentRange(text)) {
    if (range->first > range->last || range->last >= range->total) std::abort();
    const std::string spelt = "bytes " + std::to_string(range->first) + "-" +
                              std::to_string(range->last) + "/" + std::to_string(range->total);
    const auto again = https::ParseContentRange(spelt);
    if (!again || again->first != range->first || again->last != range->last ||
        again->total != range->total) {
      std::abort();
    }
  }
  {
    const std::uint64_t first = Word(data, size, 0), last = Word(data, size, 1),
                        total = Word(data, size, 2);
    const auto range = https::ParseContentRange("bytes " + std::to_string(first) + "-" +
                                                std::to_string(last) + "/" + std::to_string(total));
    if (range.has_value() != (first <= last && last < total)) std::abort();
    if (range && (range->first != first || range->last != last || range->total != total)) {
      std::abort();
    }
    const auto length = https::ContentLength(
        {{"content-length", " \t" + std::to_string(first) + "\t "}});
    if (!length || *length != first) std::abort();
  }
  (void)https::IsStrongETag(text);

  if (const auto seconds = https::ParseHTTPDate(text)) {
    const std::string written = FormatHTTPDate(*seconds);
    if (!written.empty() && https::ParseHTTPDate(written) != seconds) std::abort();
  }
  {
    // Seconds spread over the years 0000 to 9999.
    constexpr std::int64_t kFirst = -62167219200;  // 0000-01-01 00:00:00
    constexpr std::int64_t kSpan = 315569520000;   // 10000 years of 365.2425 days
    const std::int64_t seconds =
        kFirst + static_cast<std::int64_t>(Word(data, size, 0) % static_cast<std::uint64_t>(kSpan));
    const std::string written = FormatHTTPDate(seconds);
    if (written.size() != 29 || https::ParseHTTPDate(written) != seconds) std::abort();
  }

  for (const https::Header& header : https::ParseHeaders(text)) {
    if (header.name.find(':') != std::string::npos || ascii::Trim(header.name) != header.name ||
        ascii::Trim(header.value) != header.value) {
      std::abort();
    }
  }
  std::u16string widened;
  for (char c : text) widened.push_back(static_cast<unsigned char>(c));
  if (https::HeadBytes(widened) != text) std::abort();
  const std::u16string units = fuzz::Utf16Units(data, size);
  (void)https::HeadBytes(units);
  return 0;
}
