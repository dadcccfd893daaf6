// Win32 entry point of the launcher; nothing portable here.
#include "cmd/quorvel_launcher/launcher.h"

// Built with -municode; the arguments are read from GetCommandLineW, not from argv, so that they
// reach the application unchanged.
int wmain() { return quorvel::launcher::Run(); }
