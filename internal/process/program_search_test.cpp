/*
 * Checks the PATH splitting against a table of values and the bare-name test against single names,
 * with plain strings and no file access.
 */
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
    // Order counts in this comparison, since a lookup tries directories in sequence. The value is
    // printed to identify a failing row.
    EXPECT_EQ(SplitPathList(c.value), c.want) << c.value;
  }
}

TEST(IsBareName, OnlyANameWithoutDirectoryOrDrive) {
  EXPECT_TRUE(IsBareName("quorvel.exe"));
  EXPECT_TRUE(IsBareName("quorvel"));
  EXPECT_FALSE(IsBareName(".\\quorvel.exe"));
  EXPECT_FALSE(IsBareName("./quorvel.exe"));
  // No slash here: the colon alone makes it a drive-relative path.
  EXPECT_FALSE(IsBareName("C:quorvel.exe"));
  EXPECT_FALSE(IsBareName("C:\\A\\quorvel.exe"));
}

}  // namespace
}  // namespace quorvel::process
