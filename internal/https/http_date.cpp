/*
 * Reads an IMF-fixdate by position and turns it into seconds since 1970. ParseHTTPDate checks the
 * layout first, then the names and number ranges, and only then has DaysFromCivil count the days.
 * A failed check gives nullopt, and the weekday name does not enter the result.
 */
#include "internal/https/http_date.h"

#include <array>

#include "internal/common/ascii.h"

namespace quorvel::https {
namespace {

// A field of exactly that many decimal digits (at most four: it fits an int).
std::optional<int> Number(std::string_view text, std::size_t digits) {
  if (text.size() != digits) return std::nullopt;
  const std::optional<std::uint64_t> value = ascii::ParseDecimal(text);
  if (!value) return std::nullopt;
  return static_cast<int>(*value);
}

// Days from 1970-01-01 to year-month-day of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  // Years run from March here, so a leap day falls at the end; January and February count to the
  // year before.
  y -= m <= 2;
  // Rounds down for negative years too: y = -1 gives era -1 and yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // Days since 1 March: 1 April gives (153 * 1 + 2) / 5 = 31.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days; 1970-01-01 gives 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

}  // namespace

std::optional<std::int64_t> ParseHTTPDate(std::string_view text) {
  // "Sun, 06 Nov 1994 08:49:37 GMT": 29 characters at fixed places.
  static constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu",
                                                            "Fri", "Sat", "Sun"};
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The length test comes first, so the fixed offsets below stay in range.
  if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' ||
      text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT") {
    return std::nullopt;
  }
  bool knownDay = false;
  for (std::string_view day : kDays) knownDay = knownDay || text.substr(0, 3) == day;
  int month = 0;
  for (int i = 0; i < 12; ++i) {
    if (text.substr(8, 3) == kMonths[i]) month = i + 1;
  }
  const auto day = Number(text.substr(5, 2), 2);
  const auto year = Number(text.substr(12, 4), 4);
  const auto hour = Number(text.substr(17, 2), 2);
  const auto minute = Number(text.substr(20, 2), 2);
  const auto second = Number(text.substr(23, 2), 2);
  // Second 60 is let through for leap seconds and counts as the next minute's start.
  if (!knownDay || month == 0 || !day || !year || !hour || !minute || !second || *day < 1 ||
      *day > 31 || *hour > 23 || *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  return DaysFromCivil(*year, month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
}

}  // namespace quorvel::https
