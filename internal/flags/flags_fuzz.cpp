// libFuzzer target: the launcher's own command line as it reads it, from a raw Windows command
// line (the input, as UTF-16 units, little-endian) through the split into words to the option
// parser with the launcher's three options. Besides memory errors it checks:
// - the words of any line, quotes unbalanced or not, join into a line that splits into the same
//   words;
// - a parse that succeeds leaves each option at its default or at the text of an argument (the
//   part after "=" or the next argument), and parsing stops at the first word that is not an
//   option: more words after one change nothing;
// - a failure names what failed in one of the parser's three messages.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "internal/cmdline/cmdline.h"
#include "internal/common/utf.h"
#include "internal/flags/flags.h"

namespace {

using namespace quorvel;

struct Options {
  flags::FlagSet set;
  std::string baseURL, repo, asset;
};

// The launcher's option set, registered as it registers it.
void Register(Options& options) {
  options.set.programName = "quorvel_launcher.exe";
  flags::String(options.set, &options.baseURL, "base-url", "https://gitea.quorvel.example",
                "Gitea base URL");
  flags::String(options.set, &options.repo, "repo", "fenwarden/Stellwick", "owner/repo");
  flags::String(options.set, &options.asset, "asset", "quorvel-windows.zip", "release asset name");
}

bool FromArguments(const std::string& value, const std::string& defaultValue,
                   const std::vector<std::string>& args) {
  if (value == defaultValue) return true;
  for (const std::string& arg : args) {
    if (arg == value) return true;
    if (const std::size_t equals = arg.find('='); equals != std::string::npos &&
                                                  std::string_view(arg).substr(equals + 1) == value) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string line = quorvel::fuzz::Utf16Units(data, size);
  std::vector<std::u16string> words = cmdline::Split(line, u"C:\\q\\quorvel_launcher.exe");
  if (!words.empty() && cmdline::Split(cmdline::Join(words), u"unused") != words) std::abort();
  if (words.empty()) words.push_back(u"C:\\q\\quorvel_launcher.exe");

  std::vector<std::string> args;
  for (std::size_t i = 1; i < words.size(); ++i) args.push_back(Utf16ToUtf8(words[i]));
  Options options;
  Register(options);
  const flags::ParseResult parsed = flags::Parse(options.set, args);
  (void)flags::Usage(options.set);
  switch (parsed.outcome) {
    case flags::Outcome::Parsed: {
      if (!FromArguments(options.baseURL, "https://gitea.quorvel.example", args) ||
          !FromArguments(options.repo, "fenwarden/Stellwick", args) ||
          !FromArguments(options.asset, "quorvel-windows.zip", args)) {
        std::abort();
      }
      std::vector<std::string> more = args;
      more.push_back("app-argument");
      more.push_back("-no-such-option");
      Options again;
      Register(again);
      const flags::ParseResult second = flags::Parse(again.set, more);
      if (second.outcome != flags::Outcome::Parsed || again.baseURL != options.baseURL ||
          again.repo != options.repo || again.asset != options.asset) {
        std::abort();
      }
      break;
    }
    case flags::Outcome::Failed:
      if (!parsed.message.starts_with("bad flag syntax: ") &&
          !parsed.message.starts_with("flag provided but not defined: -") &&
          !parsed.message.starts_with("flag needs an argument: -")) {
        std::abort();
      }
      break;
    case flags::Outcome::HelpRequested:
      break;
  }
  return 0;
}
