/*
 * Checks the SYSTEMROOT rule on UTF-16 and byte lists, then the conversion between entry lists and
 * environment blocks. The rule is run over a table of given and wanted lists, compared whole, so
 * order and spelling count too. The block tests compare exact units, NULs included, before parsing
 * them back.
 */
#include "internal/process/environment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::process {
namespace {

TEST(WithSystemRoot, AppendsAnEmptyEntryOnlyWhenNoneIsNamedSo) {
  using Entries = std::vector<std::u16string>;
  struct Case {
    const char* name;
    Entries given;
    Entries want;
  };
  // A match must start the entry and include the "=", in upper or lower case. So "X=SYSTEMROOT=y"
  // still gets the extra entry, while "systemroot=" counts as present and keeps its spelling.
  const Case cases[] = {
      {"empty environment", {}, {u"SYSTEMROOT="}},
      {"missing: order kept, entry last",
       {u"PATH=C:\\x", u"A=1", u"=C:=C:\\w"},
       {u"PATH=C:\\x", u"A=1", u"=C:=C:\\w", u"SYSTEMROOT="}},
      {"present, upper case", {u"A=1", u"SYSTEMROOT=C:\\Windows", u"B=2"},
       {u"A=1", u"SYSTEMROOT=C:\\Windows", u"B=2"}},
      {"present in mixed case", {u"SystemRoot=C:\\Windows"}, {u"SystemRoot=C:\\Windows"}},
      {"present with an empty value", {u"systemroot="}, {u"systemroot="}},
      {"longer name is another variable", {u"SYSTEMROOTS=x"}, {u"SYSTEMROOTS=x", u"SYSTEMROOT="}},
      {"name as a value is not the variable", {u"X=SYSTEMROOT=y"},
       {u"X=SYSTEMROOT=y", u"SYSTEMROOT="}},
      {"shorter name is another variable", {u"SYSTEMROO=x"}, {u"SYSTEMROO=x", u"SYSTEMROOT="}},
      {"name without a value is no entry of it", {u"SYSTEMROOT"}, {u"SYSTEMROOT", u"SYSTEMROOT="}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WithSystemRoot(c.given), c.want) << c.name;
  }
}

TEST(WithSystemRoot, SameRuleForByteEnvironments) {
  EXPECT_EQ(WithSystemRoot(std::vector<std::string>{"A=1"}),
            (std::vector<std::string>{"A=1", "SYSTEMROOT="}));
  EXPECT_EQ(WithSystemRoot(std::vector<std::string>{"A=1", "SystemRoot=/w"}),
            (std::vector<std::string>{"A=1", "SystemRoot=/w"}));
}

TEST(EnvironmentBlock, RoundTripKeepsOrderAndEmptyValues) {
  const std::vector<std::u16string> entries = {u"B=2", u"A=", u"=C:=C:\\w", u"\u00fc=\U0001F600"};
  const std::u16string block = MakeEnvironmentBlock(entries);
  // The length is explicit because the literal holds NULs: 4 + 3 + 9 + 5 units for the entries,
  // the emoji taking two, plus the final NUL make 22.
  EXPECT_EQ(block, std::u16string(u"B=2\0A=\0=C:=C:\\w\0\u00fc=\U0001F600\0\0", 22));
  EXPECT_EQ(ParseEnvironmentBlock(block.c_str()), entries);
}

TEST(EnvironmentBlock, EmptyIsTwoNuls) {
  EXPECT_EQ(MakeEnvironmentBlock({}), std::u16string(2, u'\0'));
  // Parsing stops at the first NUL, and a null block gives the same empty list.
  EXPECT_TRUE(ParseEnvironmentBlock(u"\0\0").empty());
  EXPECT_TRUE(ParseEnvironmentBlock(nullptr).empty());
}

}  // namespace
}  // namespace quorvel::process
