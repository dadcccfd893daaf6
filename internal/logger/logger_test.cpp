#include "internal/logger/logger.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::logger {
namespace {

TEST(FormatLine, Layout) {
  struct Case {
    const char* name;
    LocalTime time;
    std::string message;
    std::string want;
  };
  const Case cases[] = {
      {"zero padding", {2026, 2, 1, 9, 5, 3}, "hello", "2026/02/01 09:05:03 hello\n"},
      {"two-digit fields", {2026, 12, 31, 23, 59, 58}, "x", "2026/12/31 23:59:58 x\n"},
      {"short year padded to four", {987, 1, 1, 0, 0, 0}, "y", "0987/01/01 00:00:00 y\n"},
      {"long year kept whole", {12345, 6, 7, 8, 9, 10}, "z", "12345/06/07 08:09:10 z\n"},
      {"message ending in a line break gets no second one", {2026, 1, 2, 3, 4, 5}, "done\n",
       "2026/01/02 03:04:05 done\n"},
      {"inner line breaks kept, one added", {2026, 1, 2, 3, 4, 5}, "a\nb",
       "2026/01/02 03:04:05 a\nb\n"},
      {"empty message", {2026, 1, 2, 3, 4, 5}, "", "2026/01/02 03:04:05 \n"},
      {"UTF-8 unchanged", {2026, 1, 2, 3, 4, 5}, "missing exe: C:\\\xC3\xBC\\q.exe",
       "2026/01/02 03:04:05 missing exe: C:\\\xC3\xBC\\q.exe\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatLine(c.time, c.message), c.want) << c.name;
  }
}

TEST(NowTest, GivesAPlausibleLocalTime) {
  const LocalTime t = Now();
  EXPECT_GE(t.year, 2024);
  EXPECT_TRUE(t.month >= 1 && t.month <= 12) << t.month;
  EXPECT_TRUE(t.day >= 1 && t.day <= 31) << t.day;
  EXPECT_TRUE(t.hour >= 0 && t.hour <= 23) << t.hour;
  EXPECT_TRUE(t.minute >= 0 && t.minute <= 59) << t.minute;
  EXPECT_TRUE(t.second >= 0 && t.second <= 60) << t.second;
}

// A fatal line is written with its time stamp, then the process ends with status 1 and the
// caller's next statement never runs.
TEST(FatalDeathTest, WritesTheLineAndExitsWithOne) {
  EXPECT_EXIT(
      {
        Fatal("missing exe: gone");
        Print("after the fatal line");
      },
      testing::ExitedWithCode(1),
      // "." for the digits: the death-test regex has no classes on Windows.
      "^..../../.. ..:..:.. missing exe: gone\n$");
}

}  // namespace
}  // namespace quorvel::logger
