#include "cmd/quorvel_launcher/launch.h"

#include "internal/common/utf.h"
#include "internal/common/winpath.h"
#include "internal/process/process.h"

namespace quorvel::launcher {

Status Launch(std::string_view exe, std::span<const std::u16string> args) {
  process::Command cmd;
  cmd.program = std::string(exe);
  cmd.argv.reserve(args.size() + 1);
  cmd.argv.push_back(Utf8ToUtf16(exe));
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  cmd.workingDir = winpath::Dir(exe);
  return process::Start(cmd);
}

}  // namespace quorvel::launcher
