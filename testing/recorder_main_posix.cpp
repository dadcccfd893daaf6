// POSIX entry of the recorder test program; nothing portable here.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "internal/common/utf.h"
#include "testing/recorder.h"

namespace quorvel::testing {
namespace {

// A closed descriptor makes fcntl fail and is reported as "invalid" with both access flags false.
// Otherwise the flags come from the open mode, so nothing is read from or written to the stream.
StdStream Observe(int fd) {
  StdStream stream;
  const int flags = fcntl(fd, F_GETFL);
  struct stat status;
  if (flags < 0 || fstat(fd, &status) != 0) {
    stream.kind = "invalid";
    return stream;
  }
  struct stat null;
  if (S_ISCHR(status.st_mode)) {
    // Device numbers are compared, not paths, so another node for the null device counts too. A
    // terminal has a different number and goes on to isatty.
    const bool isNull = stat("/dev/null", &null) == 0 && null.st_rdev == status.st_rdev;
    stream.kind = isNull ? "null" : (isatty(fd) ? "console" : "char");
  } else if (S_ISFIFO(status.st_mode)) {
    stream.kind = "pipe";
  } else if (S_ISREG(status.st_mode)) {
    stream.kind = "file";
  } else {
    stream.kind = "other";
  }
  // The access mode is a value to compare, not bits to test: O_RDONLY is 0 on Linux, so testing it
  // as a bit would never succeed.
  const int access = flags & O_ACCMODE;
  stream.readable = access == O_RDONLY || access == O_RDWR;
  stream.writable = access == O_WRONLY || access == O_RDWR;
  return stream;
}

}  // namespace
}  // namespace quorvel::testing

int main(int argc, char** argv) {
  using namespace quorvel;
  using namespace quorvel::testing;
  Record record;
  for (int i = 0; i < argc; ++i) {
    if (i > 0) {
      record.commandLine.push_back(u'\0');
    }
    record.argv.push_back(Utf8ToUtf16(argv[i]));
    record.commandLine += record.argv.back();
  }
  if (char* cwd = getcwd(nullptr, 0); cwd != nullptr) {
    record.workingDir = Utf8ToUtf16(cwd);
    std::free(cwd);
  }
  record.environment = OwnEnvironment();
  // The streams are observed before FinishRecording writes its file: a newly opened file takes the
  // lowest free descriptor and could pass for a closed standard stream.
  record.input = Observe(STDIN_FILENO);
  record.output = Observe(STDOUT_FILENO);
  record.error = Observe(STDERR_FILENO);

  RecorderSettings settings;
  if (const char* path = std::getenv("QUORVEL_RECORD")) settings.recordPath = path;
  if (const char* hold = std::getenv("QUORVEL_RECORD_HOLD")) settings.holdPath = hold;
  if (const char* code = std::getenv("QUORVEL_RECORD_EXIT")) settings.exitCode = std::atoi(code);
  return FinishRecording(record, settings);
}
