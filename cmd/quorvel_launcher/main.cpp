#include <span>
#include <string>
#include <vector>

#include "cmd/quorvel_launcher/launch.h"
#include "cmd/quorvel_launcher/launcher.h"
#include "cmd/quorvel_launcher/update_step.h"
#include "internal/buildinfo/buildinfo.h"
#include "internal/common/project_paths.h"
#include "internal/common/utf.h"
#include "internal/common/winpath.h"
#include "internal/flags/flags.h"
#include "internal/fs/fs.h"
#include "internal/logger/logger.h"
#include "internal/process/process.h"
#include "internal/update/manager.h"

namespace quorvel::launcher {

int Run() {
  std::vector<std::u16string> words = process::OwnCommandLine();
  // A command line of blanks only yields no word at all, not even a program name. Treat it like
  // an empty one: the program name is the running executable's path and there are no arguments.
  if (words.empty()) {
    words.push_back(ExecutablePath().value_or(u"quorvel_launcher"));
  }
  const std::span<const std::u16string> args = std::span(words).subspan(1);

  // Steps 1 and 2: options, parsed from the words after the program name.
  flags::FlagSet options;
  options.programName = Utf16ToUtf8(words.front());
  std::string baseURL;
  std::string ownerRepo;
  std::string assetName;
  flags::String(options, &baseURL, "base-url", std::string(buildinfo::DefaultBaseURL),
                "Gitea base URL");
  flags::String(options, &ownerRepo, "repo", std::string(buildinfo::DefaultRepo), "owner/repo");
  flags::String(options, &assetName, "asset", std::string(buildinfo::DefaultAsset),
                "release asset name");
  std::vector<std::string> utf8Args;
  utf8Args.reserve(args.size());
  for (const std::u16string& arg : args) {
    utf8Args.push_back(Utf16ToUtf8(arg));
  }
  const flags::ParseResult parsed = flags::Parse(options, utf8Args);
  switch (parsed.outcome) {
    case flags::Outcome::HelpRequested:
      logger::WriteStderr(flags::Usage(options));
      return 0;
    case flags::Outcome::Failed:
      logger::WriteStderr(parsed.message + "\n" + flags::Usage(options));
      return 2;
    case flags::Outcome::Parsed:
      break;
  }

  // Step 3: never ends the process.
  RunUpdateStep(baseURL, ownerRepo, assetName);

  // Step 4: any existing entry passes, a directory included.
  const std::string installDir = RootDir();
  const std::string exe = winpath::Join({installDir, "quorvel.exe"});
  if (const Result<fs::FileStatus> status = update::StatExecutableIn(installDir); !status) {
    logger::Fatal("missing exe: " + status.error().message);
  }

  // Step 5: every argument after the program name, word for word as split, options included.
  if (const Status started = Launch(exe, args); !started) {
    logger::Fatal("launch failed: " + started.error().message);
  }

  // Step 6: the application runs on without us.
  return 0;
}

}  // namespace quorvel::launcher
