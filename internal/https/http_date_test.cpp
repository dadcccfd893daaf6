/*
 * Checks ParseHTTPDate against a table of texts, each paired with the exact second it must give or
 * with nullopt when it must be refused.
 */
#include "internal/https/http_date.h"

#include <gtest/gtest.h>

namespace quorvel::https {
namespace {

TEST(ParseHTTPDate, Table) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> want;
  };
  // The seconds can be checked by hand: 29 Feb 2000 is day 11016 after the epoch, and 11016 *
  // 86400 + 86399 = 951868799.
  const Case cases[] = {
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sun, 20 Dec 2026 14:15:03 GMT", 1797776103},
      {"Tue, 29 Feb 2000 23:59:59 GMT", 951868799},
      {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},  // the obsolete forms
      {"Sun Nov  6 08:49:37 1994", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 06 Xyz 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 -1:49:37 GMT", std::nullopt},  // digits only: no sign
      {"Sun, 06 Nov 1994 08:-9:37 GMT", std::nullopt},
      {"Sun, 06 Nov -994 08:49:37 GMT", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseHTTPDate(c.text), c.want) << c.text;
  }
}

}  // namespace
}  // namespace quorvel::https
