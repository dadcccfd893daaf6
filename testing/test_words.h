// Generated argument lists for the quoting round trips of cmdline_test and cmdline_win_test.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "internal/common/utf.h"

namespace quorvel::cmdline::testwords {

// Pieces that words are made of: the characters the quoting rules treat specially, runs of
// backslashes, non-ASCII text and unpaired surrogates.
inline const std::u16string kPieces[] = {
    u"a",  u"Z",    u"0",      u".",      u"-",      u"=",     u" ",      u"  ",  u"\t",
    u"\"", u"\"\"", u"\\",     u"\\\\",   u"\\\\\\", u"\\\"",  u"\\\\\"", u"'",   u"^",
    u"%",  u"&",    u"\u00e9", u"\u65e5", u"\xD83D\xDE00",    u"\xD800", u"\xDC00", u"\u3000",
};

// CommandLineToArgvW splits the first word, the program name, by rules of its own: it ends at the
// next quote when the word begins with one, otherwise at the first blank, and every backslash in
// it is literal. So it gives back a quoted program name only if the name holds no quote and, when
// it needs enclosing, does not end in a backslash (whose doubling it would keep). This makes such
// a name of any other: quotes dropped, and a trailing backslash of an enclosed name too.
inline std::u16string ArgvSafeProgramName(std::u16string name) {
  std::erase(name, u'"');
  const bool enclosed = name.find_first_of(u" \t") != std::u16string::npos;
  while (enclosed && !name.empty() && name.back() == u'\\') name.pop_back();
  return name;
}

// A deterministic list of argument lists: the same on every host and every run (the engine's
// output is fixed by the standard; only its raw output is used).
inline std::vector<std::vector<std::u16string>> GeneratedWordLists(size_t count) {
  std::mt19937 engine(20260623);
  const auto below = [&engine](size_t n) { return static_cast<size_t>(engine() % n); };
  const auto word = [&]() {
    std::u16string w;
    const size_t pieces = below(4) == 0 ? 0 : 1 + below(8);  // a quarter of the words are empty
    for (size_t i = 0; i < pieces; ++i) w += kPieces[below(std::size(kPieces))];
    return w;
  };
  std::vector<std::vector<std::u16string>> lists;
  while (lists.size() < count) {
    std::vector<std::u16string> list;
    const size_t words = 1 + below(7);  // the program name and up to six arguments
    for (size_t i = 0; i < words; ++i) list.push_back(word());
    lists.push_back(std::move(list));
  }
  return lists;
}

// A word list for failure messages: [<word>, <word>], as UTF-8.
inline std::string Show(const std::vector<std::u16string>& words) {
  std::string text = "[";
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += ", ";
    text.push_back('<');
    text.append(Utf16ToUtf8(words[i]));
    text.push_back('>');
  }
  text.push_back(']');
  return text;
}

}  // namespace quorvel::cmdline::testwords
