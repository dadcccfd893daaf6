// Starting a program and reading the process's own command line.
#pragma once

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

// The words of this process's own command line, the program name first (Windows: split from
// GetCommandLineW; POSIX: argv).
std::vector<std::u16string> OwnCommandLine();

// This process's id as the system counts it (GetCurrentProcessId; getpid).
unsigned long OwnId();

}  // namespace quorvel::process
