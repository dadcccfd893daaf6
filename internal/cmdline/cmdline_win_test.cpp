// Win32 test of the quoting against the system's own CommandLineToArgvW; nothing portable here.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/cmdline/cmdline.h"
#include "internal/common/utf.h"
#include "testing/test_words.h"

namespace quorvel::cmdline {
namespace {

std::vector<std::u16string> SystemSplit(const std::u16string& line) {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(reinterpret_cast<const wchar_t*>(line.c_str()), &count);
  std::vector<std::u16string> words;
  if (argv == nullptr) return words;
  for (int i = 0; i < count; ++i) words.emplace_back(reinterpret_cast<const char16_t*>(argv[i]));
  LocalFree(argv);
  return words;
}

// The generated lists, with program names that CommandLineToArgvW's own rules for the first
// word can give back (see ArgvSafeProgramName; ProgramNameRules shows the difference).
TEST(CmdlineWin, JoinSplitsBackByCommandLineToArgvW) {
  size_t failures = 0;
  for (auto words : testwords::GeneratedWordLists(20000)) {
    words[0] = testwords::ArgvSafeProgramName(words[0]);
    const auto split = SystemSplit(Join(words));
    EXPECT_EQ(split, words) << testwords::Show(words);
    if (split != words && ++failures == 10) break;
  }
}

// The cases where the system's splitting of the program name differs from ours.
TEST(CmdlineWin, ProgramNameRules) {
  const struct {
    std::u16string_view line;
    std::vector<std::u16string> system;
  } cases[] = {
      {u"a\\\"b c", {u"a\\\"b", u"c"}},               // backslash and quote literal
      {u"\"C:\\a b\\\\\" x", {u"C:\\a b\\\\", u"x"}},  // the doubled run stays doubled
      {u"\"ab\"cd e", {u"ab", u"cd", u"e"}},          // the closing quote ends the word
      {u" a", {u"", u"a"}},                           // a leading blank: empty program name
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SystemSplit(std::u16string(c.line)), c.system) << Utf16ToUtf8(c.line);
  }
  // An empty command line gives the path of the running executable, as Split does.
  const auto running = SystemSplit(u"");
  ASSERT_EQ(running.size(), 1u);
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  EXPECT_EQ(running[0], std::u16string(reinterpret_cast<const char16_t*>(path), length));
}

}  // namespace
}  // namespace quorvel::cmdline
