#include "internal/common/utf.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quorvel {
namespace {

TEST(Utf, Utf8ToUtf16) {
  const struct {
    std::string_view in;
    std::u16string_view want;
  } cases[] = {
      {"", u""},
      {std::string_view("a\0b", 3), std::u16string_view(u"a\0b", 3)},
      {"\xC3\xA9\xE6\x97\xA5", u"\u00e9\u65e5"},
      {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
      {"\xEF\xBF\xBD", u"\xFFFD"},
      // Each maximal ill-formed prefix becomes one U+FFFD.
      {"a\xFFz", u"a\xFFFDz"},
      {"\xE2\x82", u"\xFFFD"},
      {"\xE2\x82z", u"\xFFFDz"},
      {"\xF0\x9F\x98", u"\xFFFD"},
      {"\xED\xA0\x80", u"\xFFFD\xFFFD\xFFFD"},  // an encoded surrogate
      {"\xC0\xAF", u"\xFFFD\xFFFD"},             // overlong
      {"\xF4\x90\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD"},  // beyond U+10FFFF
      {"\x80\xBF", u"\xFFFD\xFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.in), c.want) << testing::PrintToString(std::string(c.in));
  }
}

TEST(Utf, Utf16ToUtf8) {
  const struct {
    std::u16string_view in;
    std::string_view want;
  } cases[] = {
      {u"", ""},
      {u"\u00e9\u65e5", "\xC3\xA9\xE6\x97\xA5"},
      {u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
      {u"\x007F\x0080\x07FF\x0800\xFFFF", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
      // Unpaired surrogates become U+FFFD.
      {u"a\xD800z", "a\xEF\xBF\xBDz"},
      {u"\xDC00", "\xEF\xBF\xBD"},
      {u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // reversed pair
      {u"\xD83D", "\xEF\xBF\xBD"},
      {u"\xD83D\xD83D\xDE00", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf16ToUtf8(c.in), c.want) << c.want;
  }
}

TEST(Utf, TrimUnicodeSpace) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {" \t\r\n not found \n", "not found"},
      {"\u3000\u00a0gone\u2009\u0085", "gone"},    // ideographic, no-break, thin space, NEL
      {"a  b", "a  b"},                              // inside stays
      {"\u200b x \u200b", "\u200b x \u200b"},      // zero-width space is no white space
      {"body \xe3\x80", "body \xe3\x80"},           // a cut sequence at the end stays
      {" \xff ", "\xff"},                           // an ill-formed byte is kept, blanks go
      {"   ", ""},
      {"", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(TrimUnicodeSpace(text), want) << text;
}

}  // namespace
}  // namespace quorvel
