#include "internal/cmdline/cmdline.h"

namespace quorvel::cmdline {
namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

// A command line of blanks only gives no word at all, not even a program name: only a truly
// empty command line stands for the running executable.
std::vector<std::u16string> Split(std::u16string_view commandLine,
                                  std::u16string_view runningExe) {
  if (commandLine.empty()) return {std::u16string(runningExe)};
  std::vector<std::u16string> words;
  size_t i = 0;
  const size_t n = commandLine.size();
  while (true) {
    while (i < n && IsBlank(commandLine[i])) ++i;
    if (i == n) break;
    std::u16string word;
    bool quoted = false;
    size_t backslashes = 0;
    for (; i < n; ++i) {
      const char16_t c = commandLine[i];
      if (c == u'\\') {
        ++backslashes;
        continue;
      }
      if (c == u'"') {
        word.append(backslashes / 2, u'\\');
        if (backslashes % 2 == 1) {
          word.push_back(u'"');
        } else if (quoted && i + 1 < n && commandLine[i + 1] == u'"') {
          // Two quotes inside a quoted section: one literal quote, and the section ends.
          word.push_back(u'"');
          ++i;
          quoted = false;
        } else {
          quoted = !quoted;
        }
        backslashes = 0;
        continue;
      }
      // Backslashes not followed by a quote are literal.
      word.append(backslashes, u'\\');
      backslashes = 0;
      if (IsBlank(c) && !quoted) break;
      word.push_back(c);
    }
    word.append(backslashes, u'\\');
    words.push_back(std::move(word));
  }
  return words;
}

std::u16string QuoteWord(std::u16string_view word) {
  if (word.empty()) return u"\"\"";
  bool hasBlank = false;
  bool hasQuoteOrBackslash = false;
  for (const char16_t c : word) {
    if (IsBlank(c)) hasBlank = true;
    if (c == u'"' || c == u'\\') hasQuoteOrBackslash = true;
  }
  if (!hasQuoteOrBackslash) {
    if (!hasBlank) return std::u16string(word);
    std::u16string out(1, u'"');
    out.append(word);
    out.push_back(u'"');
    return out;
  }
  std::u16string out;
  out.reserve(word.size() + 8);
  if (hasBlank) out.push_back(u'"');
  size_t backslashes = 0;
  for (const char16_t c : word) {
    if (c == u'\\') {
      ++backslashes;
    } else if (c == u'"') {
      // The run before the quote is doubled, and the quote itself escaped.
      out.append(backslashes + 1, u'\\');
      backslashes = 0;
    } else {
      backslashes = 0;
    }
    out.push_back(c);
  }
  if (hasBlank) {
    // The closing quote must not be escaped by a trailing run.
    out.append(backslashes, u'\\');
    out.push_back(u'"');
  }
  return out;
}

std::u16string Join(std::span<const std::u16string> words) {
  std::u16string out;
  for (size_t k = 0; k < words.size(); ++k) {
    if (k > 0) out.push_back(u' ');
    out += QuoteWord(words[k]);
  }
  return out;
}

}  // namespace quorvel::cmdline
