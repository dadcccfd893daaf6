// POSIX entry point of the launcher; nothing portable here.
#include "cmd/quorvel_launcher/launcher.h"

// The arguments are read from /proc/self/cmdline, as the Windows build reads GetCommandLineW.
int main() { return quorvel::launcher::Run(); }
