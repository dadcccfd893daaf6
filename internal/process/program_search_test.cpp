#include "internal/process/program_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::process {
namespace {

TEST(SplitPathList, SeparatorsQuotesAndEmptyEntries) {
  struct Case {
    std::string value;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"", {}},
      {"C:\\a", {"C:\\a"}},
      {"C:\\a;C:\\b", {"C:\\a", "C:\\b"}},
      {";;C:\\a;;", {"C:\\a"}},
      {"\"C:\\x;y\";C:\\z", {"C:\\x;y", "C:\\z"}},
      {"C:\\Program \"Files\";.", {"C:\\Program Files", "."}},
      {"\"\";C:\\a", {"C:\\a"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitPathList(c.value), c.want) << c.value;
  }
}

TEST(IsAbsolute, WindowsRules) {
  struct Case {
    const char* path;
    bool want;
  };
  const Case cases[] = {
      {"C:\\a", true},   {"c:/a", true},         {"C:\\", true},        {"C:", false},
      {"C:a", false},    {"\\a", false},         {"a\\b", false},       {".", false},
      {"", false},       {"\\\\srv\\share", true}, {"\\\\srv\\share\\x", true},
      {"\\\\?\\C:\\x", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsAbsolute(c.path), c.want) << c.path;
  }
}

TEST(IsBareName, OnlyANameWithoutDirectoryOrDrive) {
  EXPECT_TRUE(IsBareName("quorvel.exe"));
  EXPECT_TRUE(IsBareName("quorvel"));
  EXPECT_FALSE(IsBareName(".\\quorvel.exe"));
  EXPECT_FALSE(IsBareName("./quorvel.exe"));
  EXPECT_FALSE(IsBareName("C:quorvel.exe"));
  EXPECT_FALSE(IsBareName("C:\\A\\quorvel.exe"));
}

}  // namespace
}  // namespace quorvel::process
