#include "internal/common/text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quorvel {
namespace {

TEST(Text, GoQuote) {
  const struct {
    std::string_view in;
    std::string_view want;
  } cases[] = {
      {"", R"("")"},
      {"quorvel-windows.zip", R"("quorvel-windows.zip")"},
      {"a b", R"("a b")"},
      {R"(C:\A "x")", R"("C:\\A \"x\"")"},
      {"'", R"("'")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\0\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      // Printable beyond ASCII stays; other characters become \u or \U escapes.
      {"\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80", "\"\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80\""},
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},  // a well-formed U+FFFD is a printable symbol
      {"\xC2\x80", R"("\u0080")"},           // C1 control
      {"\xC2\xA0", R"("\u00a0")"},           // no-break space: only U+0020 counts as printable
      {"\xC2\xAD", R"("\u00ad")"},           // soft hyphen, a format character
      {"\xE2\x80\x8B\xE2\x80\xA8\xEF\xBB\xBF", R"("\u200b\u2028\ufeff")"},
      {"\xCD\xB8", R"("\u0378")"},  // unassigned
      {"\xF3\xA0\x80\x81", R"("\U000e0001")"},
      {"\xF4\x8F\xBF\xBF", R"("\U0010ffff")"},
      // Ill-formed UTF-8: every byte on its own.
      {"a\xFFz", R"("a\xffz")"},
      {"\xE2\x82", R"("\xe2\x82")"},
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},  // an encoded surrogate
      {"\xC0\xAF", R"("\xc0\xaf")"},          // overlong
      {"\xF4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GoQuote(c.in), c.want) << c.want;
  }
}

}  // namespace
}  // namespace quorvel
