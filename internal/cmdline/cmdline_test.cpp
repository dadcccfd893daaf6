#include "internal/cmdline/cmdline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/common/utf.h"
#include "testing/test_words.h"

namespace quorvel::cmdline {
namespace {

TEST(Cmdline, Split) {
  const struct {
    std::u16string_view line;
    std::vector<std::u16string> want;
  } cases[] = {
      {u"", {u"C:\\A\\quorvel_launcher.exe"}},  // the running executable
      {u"   ", {}},                             // blanks only: no word at all
      {u" \t ", {}},
      {u"a", {u"a"}},
      {u"  a \t b  ", {u"a", u"b"}},
      {u"C:\\Program Files\\x.exe -h", {u"C:\\Program", u"Files\\x.exe", u"-h"}},
      {u"\"C:\\Program Files\\x.exe\" -h", {u"C:\\Program Files\\x.exe", u"-h"}},
      {u"a\"b c\"d e", {u"ab cd", u"e"}},
      {u"p \"\" x", {u"p", u"", u"x"}},
      {u"p \"\"", {u"p", u""}},
      {u"p \"a b", {u"p", u"a b"}},  // an open quoted section ends with the text
      // Backslash runs before a quote: even runs are halved and the quote is syntax; odd runs
      // are halved and the quote is literal.
      {u"p \\\"a", {u"p", u"\"a"}},
      {u"p \\\\\"a b\"", {u"p", u"\\a b"}},
      {u"p \\\\\\\"a", {u"p", u"\\\"a"}},
      {u"p \\\\\\\\\"a b\"", {u"p", u"\\\\a b"}},
      {u"p \"a\\\" b\"", {u"p", u"a\" b"}},
      // Backslashes not before a quote are literal, at the end too.
      {u"p a\\\\b \\\\\\", {u"p", u"a\\\\b", u"\\\\\\"}},
      {u"p \"a b\\\\\" c", {u"p", u"a b\\", u"c"}},
      // Two quotes inside a quoted section: one literal quote, and the section ends there.
      {u"p \"a\"\" b", {u"p", u"a\"", u"b"}},
      {u"p \"a\"\"b\" c", {u"p", u"a\"b c"}},
      {u"p \"\"\"", {u"p", u"\""}},
      {u"p \"\"\"\"", {u"p", u"\""}},
      {u"p \"\"\"\"\" x", {u"p", u"\"", u"x"}},
      {u"p \"\\\"\" x", {u"p", u"\"", u"x"}},
      // The program name follows the same rules.
      {u"\"a\"\"b\" c", {u"a\"b c"}},
      {u"a\\\"b c", {u"a\"b", u"c"}},
      // UTF-16 is carried unchanged, unpaired surrogates included.
      {u"\xD800 \xDC00\u00e9 \"\xD83D\xDE00 x\"", {u"\xD800", u"\xDC00\u00e9", u"\xD83D\xDE00 x"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Split(c.line, u"C:\\A\\quorvel_launcher.exe"), c.want) << Utf16ToUtf8(c.line);
  }
}

TEST(Cmdline, QuoteWordAndJoin) {
  const struct {
    std::u16string_view word;
    std::u16string_view want;
  } cases[] = {
      {u"", u"\"\""},
      {u"notes.txt", u"notes.txt"},
      {u"a b", u"\"a b\""},
      {u"a\tb", u"\"a\tb\""},
      {u"C:\\A\\x.exe", u"C:\\A\\x.exe"},
      {u"a\\", u"a\\"},  // not enclosed: a trailing run stays single
      {u"a\"b", u"a\\\"b"},
      {u"a\\\"b", u"a\\\\\\\"b"},
      {u"a\\\\\"", u"a\\\\\\\\\\\""},
      {u"C:\\a b\\", u"\"C:\\a b\\\\\""},
      {u"\\\\srv\\a b", u"\"\\\\srv\\a b\""},
      {u"say \"hi\"", u"\"say \\\"hi\\\"\""},
      {u"\xD800\u00e9", u"\xD800\u00e9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuoteWord(c.word), c.want) << Utf16ToUtf8(c.word);
  }
  const std::vector<std::u16string> words = {u"C:\\A\\quorvel.exe", u"-asset", u"x.zip", u"",
                                             u"a b"};
  EXPECT_EQ(Join(words), u"C:\\A\\quorvel.exe -asset x.zip \"\" \"a b\"");
  EXPECT_EQ(Join(std::vector<std::u16string>{}), u"");
}

// Quoting and then splitting gives every generated list back exactly.
TEST(Cmdline, QuoteSplitRoundTrip) {
  const auto lists = testwords::GeneratedWordLists(20000);
  size_t failures = 0;
  for (const auto& words : lists) {
    const std::u16string line = Join(words);
    const auto split = Split(line, u"unused");
    EXPECT_EQ(split, words) << testwords::Show(words) << " as " << Utf16ToUtf8(line);
    if (split != words && ++failures == 10) break;
  }
}

}  // namespace
}  // namespace quorvel::cmdline
