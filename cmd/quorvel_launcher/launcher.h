// The launcher's run sequence, called by the platform's entry point.
#pragma once

namespace quorvel::launcher {

// Parses the own command line, runs the update step, and starts quorvel.exe from the install
// directory with all arguments after the program name. Returns the exit status (0 once started,
// 0 after a help request, 2 on an option error); a missing executable or a failed start ends the
// process with status 1 through the fatal log.
int Run();

}  // namespace quorvel::launcher
