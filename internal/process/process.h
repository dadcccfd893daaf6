// Starting a program and reading the process's own command line.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "internal/common/error.h"

namespace quorvel::process {

struct Command {
  std::string program;               // path handed to the system unchanged
  std::vector<std::u16string> argv;  // argv[0] first, quoted by the command-line rules
  std::string workingDir;
};

// Starts cmd without waiting for it: standard streams on the null device (the only inherited
// handles), the own environment in order (plus "SYSTEMROOT=" when missing), no new console.
// Fails with "fork/exec PROGRAM: reason" in the platform's wording, or "chdir DIR: reason" when
// the working directory does not exist. Windows: a bare name (no directory, no drive) is looked
// up along PATH and never run from the current directory alone; such a lookup fails with
// "exec: \"NAME\": ..." (see program_search.h).
[[nodiscard]] Status Start(const Command& cmd);

// A program started by StartWatched, for a caller that watches its first moments. Windows: the
// process handle, closed when destroyed; POSIX: the process id.
struct Watched {
  std::intptr_t native = -1;

  Watched() = default;
  explicit Watched(std::intptr_t handle) : native(handle) {}
  Watched(Watched&& other) noexcept : native(other.native) { other.native = -1; }
  Watched& operator=(Watched&& other) noexcept;
  Watched(const Watched&) = delete;
  Watched& operator=(const Watched&) = delete;
  ~Watched();
};

// Start, keeping the started program to watch. Fails as Start does.
[[nodiscard]] Result<Watched> StartWatched(const Command& cmd);

// The program's exit status when it has ended within limit, nothing while it still runs then.
[[nodiscard]] std::optional<std::uint32_t> WaitForExit(Watched& program,
                                                       std::chrono::milliseconds limit);

// Whether an exit status is the system loader's, given before the program ran any code of its
// own: Windows' NTSTATUS values for a DLL or an entry point not found, a DLL whose start failed,
// an image that cannot run here; POSIX: 127, what the dynamic loader and a failed exec exit with.
[[nodiscard]] bool IsLoaderFailure(std::uint32_t status);

// Whether a failed Start says that the file is no program this system can run (not a valid
// image, another machine's; POSIX: ENOEXEC), rather than a missing file or a refused start.
[[nodiscard]] bool IsNotRunnable(const Error& error);

// The words of this process's own command line, the program name first (Windows: split from
// GetCommandLineW; POSIX: argv).
std::vector<std::u16string> OwnCommandLine();

// This process's id as the system counts it (GetCurrentProcessId; getpid).
unsigned long OwnId();

}  // namespace quorvel::process
