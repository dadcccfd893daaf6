/*
 * Builds one process::Command from a path and its arguments for both kinds of start, so a watched
 * start runs the same command as a plain one. The watched start sorts failures into a FirstStart
 * with a reason or an error.
 */
#include "cmd/quorvel_launcher/launch.h"

#include <cstdio>

#include "internal/common/utf.h"
#include "internal/common/winpath.h"
#include "internal/process/process.h"

namespace quorvel::launcher {
namespace {

process::Command CommandFor(std::string_view exe, std::span<const std::u16string> args) {
  process::Command cmd;
  cmd.program = std::string(exe);
  cmd.argv.reserve(args.size() + 1);
  // The path itself is argv[0], hence the + 1 above; args follow from argv[1].
  cmd.argv.push_back(Utf8ToUtf16(exe));
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  cmd.workingDir = winpath::Dir(exe);
  return cmd;
}

}  // namespace

Status Launch(std::string_view exe, std::span<const std::u16string> args) {
  return process::Start(CommandFor(exe, args));
}

Result<FirstStart> LaunchWatched(std::string_view exe, std::span<const std::u16string> args,
                                 std::chrono::milliseconds window) {
  Result<process::Watched> started = process::StartWatched(CommandFor(exe, args));
  if (!started) {
    if (process::IsNotRunnable(started.error())) {
      return FirstStart{.started = false, .reason = started.error().message};
    }
    return std::unexpected(started.error());
  }
  const std::optional<std::uint32_t> status = process::WaitForExit(*started, window);
  // Without a status there is nothing to judge, and the application counts as started.
  if (status && process::IsLoaderFailure(*status)) {
    char text[80];
    // Eight padded digits: status 5 reads 0x00000005, and the text with its terminator takes 40
    // bytes.
    std::snprintf(text, sizeof text, "it ended at once with status 0x%08lX",
                  static_cast<unsigned long>(*status));
    return FirstStart{.started = false, .reason = text};
  }
  return FirstStart{};
}

}  // namespace quorvel::launcher
