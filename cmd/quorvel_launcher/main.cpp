#include <optional>
#include <span>
#include <string>
#include <utility>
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
#include "internal/install/install.h"
#include "internal/update/health.h"
#include "internal/update/manager.h"

// Set per build of the launcher (quorvel_launcher_executable): whether its log lines go to
// D\update\launcher.log too, and whether to standard error (not in the windowless build).
#ifndef QUORVEL_LOG_FILE
#error "QUORVEL_LOG_FILE must be 0 or 1"
#endif
#ifndef QUORVEL_LOG_STDERR
#error "QUORVEL_LOG_STDERR must be 0 or 1"
#endif

namespace quorvel::launcher {
namespace {

// Step 5 after an install: the new application is watched for the health window. When it cannot
// start, the previous release is put back and its application started with the same arguments;
// once it has started, what was kept of the previous release goes. lock: the install directory's,
// held until then.
int StartAfterInstall(const install::InstallLayout& layout, std::span<const std::u16string> args,
                      std::optional<fs::FileLock> lock) {
  const std::string& exe = layout.appExe;
  const update::InstallScope scope = InstallScopeOfBuild();
  const Result<FirstStart> first = LaunchWatched(exe, args, kHealthWindow);
  if (!first) {
    logger::Fatal("launch failed: " + first.error().message);
  }
  if (first->started) {
    install::DropPrevious(layout, scope);
    return 0;
  }
  if (const Status back = update::RollBack(layout, scope, first->reason); !back) {
    logger::Fatal("launch failed: " + first->reason + "; the previous release: " +
                  back.error().message);
  }
  lock.reset();
  if (const Status started = Launch(exe, args); !started) {
    logger::Fatal("launch failed: " + started.error().message);
  }
  return 0;
}

}  // namespace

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

  // From here on every log line also goes to the install directory's log file; the file is made
  // only by the first line, so a start that logs nothing leaves nothing.
  logger::SetStderr(QUORVEL_LOG_STDERR != 0);
  const install::InstallLayout layout = install::LayoutOf(RootDir());
  if (QUORVEL_LOG_FILE != 0) {
    logger::SetFile(layout.log,
                    "launcher " + std::string(buildinfo::Version) + ", process " +
                        std::to_string(process::OwnId()));
  }

  // Step 3: never ends the process.
  UpdateOutcome update = RunUpdateStep(layout.dir, baseURL, ownerRepo, assetName);

  // Step 4: any existing entry passes, a directory included.
  const std::string& exe = layout.appExe;
  if (const Result<fs::FileStatus> status = install::StatApp(layout); !status) {
    logger::Fatal("missing exe: " + status.error().message);
  }

  // Step 5: every argument after the program name, word for word as split, options included.
  // Only the first start after an install waits, and at most the health window.
  if (update.installed && WatchesFirstStart()) {
    return StartAfterInstall(layout, args, std::move(update.lock));
  }
  if (const Status started = Launch(exe, args); !started) {
    logger::Fatal("launch failed: " + started.error().message);
  }

  // Step 6: the application runs on without us.
  return 0;
}

}  // namespace quorvel::launcher
