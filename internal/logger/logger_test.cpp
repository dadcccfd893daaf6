#include "internal/logger/logger.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "testing/test_temp_dir.h"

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

// The messages of a log file's lines, each checked for its time stamp.
std::vector<std::string> Messages(const std::string& content) {
  static const std::regex stamp(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d $)");
  std::vector<std::string> messages;
  for (std::size_t begin = 0; begin < content.size();) {
    const std::size_t end = content.find('\n', begin);
    const std::string line = content.substr(begin, end - begin);
    EXPECT_TRUE(line.size() >= 20 && std::regex_match(line.substr(0, 20), stamp)) << line;
    messages.push_back(line.size() >= 20 ? line.substr(20) : line);
    begin = end == std::string::npos ? content.size() : end + 1;
  }
  return messages;
}

using Lines = std::vector<std::string>;

// Every test that sets a file sets it back, so that the process-wide logger of the other tests
// writes to standard error only.
struct FileLogTest : ::testing::Test {
  fs::TestTempDir dir;
  std::string log = dir / "D\\update\\launcher.log";
  ~FileLogTest() override { SetFile("", ""); }
};

TEST_F(FileLogTest, StartLineBeforeTheFirstLineOfEachStart) {
  SetFile(log, "launcher v1, process 7");
  // Nothing logged yet: neither the file nor its folder exists.
  EXPECT_FALSE(std::filesystem::exists(fs::PathFromUtf8(dir / "D\\update")));
  Print("first");
  Print("second\n");
  SetFile(log, "launcher v1, process 8");  // the next start
  Print("third");
  EXPECT_EQ(Messages(fs::ReadTestFile(log).value_or("")),
            (Lines{"launcher v1, process 7", "first", "second", "launcher v1, process 8", "third"}));
}

TEST_F(FileLogTest, RotatedOnceWhenFull) {
  struct Case {
    const char* name;
    std::size_t size;  // of the file before the start, with a rotation limit of 100 bytes
    bool rotated;
  };
  const Case cases[] = {
      {"below the limit: appended", 99, false},
      {"at the limit: rotated", 100, true},
      {"past it: rotated", 5000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fs::MkdirAll(dir / "D\\update"));
    const std::string before(c.size, 'x');
    fs::WriteTestFile(log, before);
    fs::WriteTestFile(log + ".1", "an older rotation");
    SetFile(log, "start", 100);
    Print("line");
    const std::string now = fs::ReadTestFile(log).value_or("");
    if (c.rotated) {
      EXPECT_EQ(fs::ReadTestFile(log + ".1"), before);
      EXPECT_EQ(Messages(now), (Lines{"start", "line"}));
    } else {
      EXPECT_EQ(fs::ReadTestFile(log + ".1"), "an older rotation");
      EXPECT_TRUE(now.starts_with(before)) << now;
      EXPECT_EQ(Messages(now.substr(before.size())), (Lines{"start", "line"}));
    }
  }
}

TEST_F(FileLogTest, AFileThatCannotBeWrittenIsLeftAlone) {
  // The log's folder is a file: nothing can be made, and logging goes on.
  fs::WriteTestFile(dir / "D", "not a folder");
  SetFile(log, "start");
  Print("one");
  Print("two");
  EXPECT_EQ(fs::ReadTestFile(dir / "D"), "not a folder");
  // A log folder that appears later takes the start line with the first line it gets.
  std::filesystem::remove(fs::PathFromUtf8(dir / "D"));
  Print("three");
  EXPECT_EQ(Messages(fs::ReadTestFile(log).value_or("")), (Lines{"start", "three"}));
}

// Without standard error (the windowless build) a fatal line reaches the file alone. On Windows
// the death test's child runs the test again from its start, so the file's name must come out the
// same in both processes: it is made from the working directory, which the child inherits (and
// which differs between build trees).
TEST(FileLogDeathTest, FatalLineInTheFileOnly) {
  const std::string cwd = ::testing::UnitTest::GetInstance()->original_working_dir();
  const std::string log = fs::Utf8FromPath(
      std::filesystem::temp_directory_path() /
      ("quorvel-fatal-log-" + std::to_string(std::hash<std::string>{}(cwd)) + ".log"));
  std::filesystem::remove(fs::PathFromUtf8(log));
  EXPECT_EXIT(
      {
        SetStderr(false);
        SetFile(log, "start");
        Fatal("missing exe: gone");
      },
      testing::ExitedWithCode(1), "^$");
  EXPECT_EQ(Messages(fs::ReadTestFile(log).value_or("")), (Lines{"start", "missing exe: gone"}));
  std::filesystem::remove(fs::PathFromUtf8(log));
}

}  // namespace
}  // namespace quorvel::logger
