// Leftover names beside the installed file: which names are leftovers, moving a file aside, and
// the removal of the leftovers that are free.
#include "internal/install/leftovers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/fs/fs.h"
#include "testing/test_temp_dir.h"

namespace quorvel::install {
namespace {

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const fs::DirEntry& entry : fs::ReadDir(dir).value_or(std::vector<fs::DirEntry>{})) {
    names.push_back(entry.name);
  }
  std::ranges::sort(names);
  return names;
}

TEST(LeftoversTest, NamesOfLeftovers) {
  struct Case {
    const char* name;
    bool leftover;
  };
  const Case cases[] = {
      {"quorvel.exe.bak.leftover-0123456789abcdef", true},
      {"QUORVEL.EXE.BAK.LEFTOVER-0123456789ABCDEF", true},
      {"quorvel.exe.bak.leftover-0123456789abcde", false},    // a digit short
      {"quorvel.exe.bak.leftover-0123456789abcdef0", false},  // one too many
      {"quorvel.exe.bak.leftover-0123456789abcdeg", false},   // not hex
      {"quorvel.exe.bak", false},
      {"other.exe.bak.leftover-0123456789abcdef", false},
      {"quorvel.exe.new.leftover-0123456789abcdef", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsLeftoverOf(c.name, "quorvel.exe.bak"), c.leftover) << c.name;
  }
}

// A file that can be removed is removed; a missing one is no error; the leftovers that are free
// go at the next look, and other names stay.
TEST(LeftoversTest, MoveAsideAndRemove) {
  fs::TestTempDir dir;
  const std::string backup = dir / "quorvel.exe.bak";
  fs::WriteTestFile(backup, "previous");
  ASSERT_TRUE(RemoveOrMoveAside(backup));
  EXPECT_EQ(Names(dir.path), std::vector<std::string>{});
  EXPECT_TRUE(RemoveOrMoveAside(backup));

  for (const char* name : {"quorvel.exe.bak.leftover-00000000000000aa",
                           "quorvel.exe.bak.leftover-00000000000000BB", "quorvel.exe",
                           "quorvel.exe.bak.leftover-x", "notes.txt"}) {
    fs::WriteTestFile(dir / name, "x");
  }
  RemoveMovedAside(backup);
  EXPECT_EQ(Names(dir.path), (std::vector<std::string>{"notes.txt", "quorvel.exe",
                                                       "quorvel.exe.bak.leftover-x"}));
}

TEST(LeftoversTest, WritableInstallDirectory) {
  fs::TestTempDir dir;
  EXPECT_TRUE(CheckInstallDirWritable(dir.path));
  EXPECT_EQ(Names(dir.path), std::vector<std::string>{});
  const Status missing = CheckInstallDirWritable(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("install directory " + (dir / "missing") +
                                                  " is not writable: create "))
      << missing.error().message;
}

}  // namespace
}  // namespace quorvel::install
