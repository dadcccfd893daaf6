#include "internal/progress/progress.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::progress {
namespace {

using std::chrono::milliseconds;
constexpr std::uint64_t MiB = 1 << 20;

TEST(ProgressFormat, Table) {
  struct Case {
    const char* name;
    std::uint64_t done;
    std::optional<std::uint64_t> total;
    double rate;
    std::string want;
  };
  const Case cases[] = {
      {"the example line", std::uint64_t(12.3 * MiB), 80 * MiB, 4.1 * MiB,
       "quorvel-windows.zip  12.3 / 80.0 MiB  15%  4.1 MiB/s"},
      {"no total: no share", 5 * MiB / 2, std::nullopt, 512.0 * 1024,
       "quorvel-windows.zip  2.5 MiB  512.0 KiB/s"},
      {"unit chosen by the total", 512 * 1024, 3 * (std::uint64_t(1) << 30), 2.0 * MiB,
       "quorvel-windows.zip  0.0 / 3.0 GiB  0%  2.0 MiB/s"},
      {"small file in KiB", 300 * 1024, 600 * 1024, 0.0,
       "quorvel-windows.zip  300.0 / 600.0 KiB  50%  0.0 KiB/s"},
      {"more than the total stays at 100%", 81 * MiB, 80 * MiB, 1.0 * MiB,
       "quorvel-windows.zip  81.0 / 80.0 MiB  100%  1.0 MiB/s"},
      {"empty total: no share", 0, std::uint64_t{0}, 0.0,
       "quorvel-windows.zip  0.0 / 0.0 KiB  0.0 KiB/s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatLine("quorvel-windows.zip", c.done, c.total, c.rate), c.want) << c.name;
  }
}

// The line waits a second, then redraws at most every 250 ms; a line that is not on a console is
// never drawn (the test's stderr is a pipe or a file under ctest).
TEST(ProgressSchedule, FirstAfterASecondThenFourASecond) {
  const Clock::time_point t0{};
  Line line = Begin("a.zip", 100, 0, t0);
  EXPECT_FALSE(Due(line, t0 + milliseconds(999)));
  EXPECT_TRUE(Due(line, t0 + kFirstDraw));
  line.shown = 10;  // as after a drawing at 1000 ms
  line.lastDraw = t0 + kFirstDraw;
  EXPECT_FALSE(Due(line, t0 + milliseconds(1249)));
  EXPECT_TRUE(Due(line, t0 + milliseconds(1250)));

  Line off = Begin("a.zip", 100, 0, t0);
  off.width.reset();
  Advance(off, 50, t0 + milliseconds(5000));
  EXPECT_EQ(off.shown, 0u);
}

}  // namespace
}  // namespace quorvel::progress
