// Step 3 of the run sequence: bring quorvel.exe up to date before it is started.
#pragma once

#include <string>

namespace quorvel::launcher {

// Checks for a newer release and installs it. Never ends the process and returns nothing: a
// failure is written as one log line and the start goes on with the installed application.
void RunUpdateStep(const std::string& baseURL, const std::string& ownerRepo,
                   const std::string& assetName);

}  // namespace quorvel::launcher
