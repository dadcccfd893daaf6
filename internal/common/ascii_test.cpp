/*
 * Checks that the ASCII helpers work unit by unit and leave everything outside A-Z and a-z alone.
 * The trimming and number tests walk a local table and print the failing text in quotes, so that
 * blanks at its ends show. The case test lists its expectations singly, because it mixes functions
 * and character types.
 */
#include "internal/common/ascii.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::ascii {
namespace {

TEST(Ascii, TrimKeepsInnerBytesAndOnlyStripsTheSet) {
  struct Case {
    std::string_view text;
    std::string_view set;
    std::string_view left, right, both;
  };
  // In " a b\t" the inner blank survives all three calls. In "\ta\r\n" the line break stays,
  // because kBlanks holds only blank and tab.
  const Case cases[] = {
      {"", kBlanks, "", "", ""},
      {" \t ", kBlanks, "", "", ""},
      {" a b\t", kBlanks, "a b\t", " a b", "a b"},
      {"\ta\r\n", kBlanks, "a\r\n", "\ta\r\n", "a\r\n"},
      {"//x/y//", "/", "x/y//", "//x/y", "x/y"},
      {"\xC2\xA0x", kBlanks, "\xC2\xA0x", "\xC2\xA0x", "\xC2\xA0x"},  // no-break space stays
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimLeft(c.text, c.set), c.left) << '"' << c.text << '"';
    EXPECT_EQ(TrimRight(c.text, c.set), c.right) << '"' << c.text << '"';
    EXPECT_EQ(Trim(c.text, c.set), c.both) << '"' << c.text << '"';
  }
}

TEST(Ascii, FoldsOnlyAsciiLetters) {
  EXPECT_TRUE(EqualFold("Content-LENGTH", "content-length"));
  EXPECT_FALSE(EqualFold("gzip", "gzip "));
  EXPECT_FALSE(EqualFold("[", "{"));  // '[' is 'Z' + 1, '{' is 'z' + 1
  EXPECT_FALSE(EqualFold("\xC3\x89", "\xC3\xA9"));  // É and é are not ASCII
  EXPECT_EQ(Lower("AZaz@[`{\xC3\x89"), "azaz@[`{\xC3\x89");
  EXPECT_EQ(ToUpper(u'z'), u'Z');
  EXPECT_EQ(ToUpper(u'{'), u'{');
  EXPECT_EQ(ToUpper(u'\u00E9'), u'\u00E9');
  EXPECT_TRUE(StartsWithFold(std::u16string_view(u"SystemRoot=C:"), "SYSTEMROOT="));
  EXPECT_FALSE(StartsWithFold(std::u16string_view(u"SYSTEMROO"), "SYSTEMROOT="));
  EXPECT_FALSE(StartsWithFold(std::u16string_view(u"\u0131SYSTEMROOT="), "ISYSTEMROOT="));
}

TEST(Ascii, ParseDecimalTakesOnlyWholeUnsignedNumbers) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> value;
  };
  // "12a" and "0x10" begin with the numbers 12 and 0, but from_chars stops before the end of the
  // text, which ParseDecimal refuses.
  const Case cases[] = {
      {"0", 0},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},  // one more than 64 bits hold
      {"", std::nullopt},
      {"+1", std::nullopt},
      {"-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"12a", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseDecimal(c.text), c.value) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace quorvel::ascii
