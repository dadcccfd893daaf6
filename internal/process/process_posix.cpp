// POSIX implementation of the process start and the own command line; nothing portable here.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "internal/common/project_paths.h"
#include "internal/common/system_error_posix.h"
#include "internal/common/utf.h"
#include "internal/common/winpath.h"
#include "internal/process/environment.h"
#include "internal/process/process.h"

extern char** environ;

namespace quorvel::process {
namespace {

bool HoldsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// What the child does before the program runs. Each step can fail (out of memory); then the
// start fails rather than run the program with the launcher's own streams and directory.
struct FileActions {
  posix_spawn_file_actions_t actions;
  int initError = posix_spawn_file_actions_init(&actions);
  FileActions() = default;
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() {
    if (initError == 0) {
      posix_spawn_file_actions_destroy(&actions);
    }
  }
};

// Adds the working directory (none when dir is empty) and the standard streams on the null
// device; the first error number, or 0.
int AddFileActions(FileActions& files, const std::string& dir) {
  if (files.initError != 0) {
    return files.initError;
  }
  posix_spawn_file_actions_t* actions = &files.actions;
  const int results[] = {
      dir.empty() ? 0 : posix_spawn_file_actions_addchdir_np(actions, dir.c_str()),
      posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0),
      posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0),
      posix_spawn_file_actions_addopen(actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0),
      // The three standard streams are the only descriptors the program inherits.
      posix_spawn_file_actions_addclosefrom_np(actions, 3),
  };
  for (const int code : results) {
    if (code != 0) {
      return code;
    }
  }
  return 0;
}

std::vector<char*> PointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

namespace {

// Starts cmd; the started process's id in pid.
Status StartProcess(const Command& cmd, pid_t& pid) {
  std::string program = winpath::ToSlash(cmd.program);
  std::vector<std::string> args;
  args.reserve(cmd.argv.size());
  for (const std::u16string& word : cmd.argv) {
    args.push_back(Utf16ToUtf8(word));
  }
  // A NUL would cut the text short for the system; refuse instead of starting something else.
  if (HoldsNul(program) || std::ranges::any_of(args, HoldsNul)) {
    return std::unexpected(ErrorFromErrno("fork/exec", cmd.program, EINVAL));
  }
  // Windows resolves a relative program against the starting process's directory, not the new
  // working directory; do the same here.
  if (!program.starts_with('/')) {
    std::string cwd(4096, '\0');
    if (getcwd(cwd.data(), cwd.size()) == nullptr) {
      return std::unexpected(ErrorFromErrno("fork/exec", cmd.program, errno));
    }
    cwd.resize(cwd.find('\0'));
    program = cwd + "/" + program;
  }

  const std::string dir = winpath::ToSlash(cmd.workingDir);
  if (!dir.empty()) {
    struct stat status;
    if (HoldsNul(dir)) {
      return std::unexpected(ErrorFromErrno("chdir", cmd.workingDir, EINVAL));
    }
    // Test it here so that the error names the directory, not the program.
    if (stat(dir.c_str(), &status) != 0) {
      return std::unexpected(ErrorFromErrno("chdir", cmd.workingDir, errno));
    }
  }
  FileActions files;
  if (const int code = AddFileActions(files, dir); code != 0) {
    return std::unexpected(ErrorFromErrno("fork/exec", cmd.program, code));
  }

  std::vector<std::string> own;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    own.emplace_back(*entry);
  }
  std::vector<std::string> environment = WithSystemRoot(std::move(own));

  std::vector<char*> argv = PointersTo(args);
  std::vector<char*> envp = PointersTo(environment);
  const int code = posix_spawn(&pid, program.c_str(), &files.actions, nullptr, argv.data(),
                               envp.data());
  if (code != 0) {
    return std::unexpected(ErrorFromErrno("fork/exec", cmd.program, code));
  }
  return {};
}

}  // namespace

Status Start(const Command& cmd) {
  pid_t pid = 0;
  // The child is not waited for: it outlives this process, and init reaps it then.
  return StartProcess(cmd, pid);
}

Watched& Watched::operator=(Watched&& other) noexcept {
  native = other.native;
  other.native = -1;
  return *this;
}

Watched::~Watched() = default;

Result<Watched> StartWatched(const Command& cmd) {
  pid_t pid = 0;
  TRY(StartProcess(cmd, pid));
  return Watched(pid);
}

std::optional<std::uint32_t> WaitForExit(Watched& program, std::chrono::milliseconds limit) {
  // No wait with a time limit for a child: look every few milliseconds.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(static_cast<pid_t>(program.native), &status, WNOHANG);
    if (done == static_cast<pid_t>(program.native)) {
      return WIFEXITED(status) ? static_cast<std::uint32_t>(WEXITSTATUS(status))
                               : 128u + static_cast<std::uint32_t>(WTERMSIG(status));
    }
    if (done < 0 || std::chrono::steady_clock::now() >= deadline) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool IsLoaderFailure(std::uint32_t status) { return status == 127; }

bool IsNotRunnable(const Error& error) { return error.systemCode == ENOEXEC; }

unsigned long OwnId() { return static_cast<unsigned long>(getpid()); }

std::vector<std::u16string> OwnCommandLine() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::u16string> words;
  size_t begin = 0;
  while (begin < raw.size()) {
    size_t end = raw.find('\0', begin);
    if (end == std::string::npos) {
      end = raw.size();
    }
    words.push_back(Utf8ToUtf16(std::string_view(raw).substr(begin, end - begin)));
    begin = end + 1;
  }
  if (words.empty()) {
    words.push_back(ExecutablePath().value_or(std::u16string()));
  }
  return words;
}

}  // namespace quorvel::process
