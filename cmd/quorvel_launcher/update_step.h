// Step 3 of the run sequence: bring quorvel.exe up to date before it is started.
#pragma once

#include <chrono>
#include <string>

namespace quorvel::launcher {

// How long the first start after an install is watched (the build setting
// QUORVEL_HEALTH_WINDOW_MS); 0: not watched.
inline constexpr std::chrono::milliseconds kHealthWindow{QUORVEL_HEALTH_WINDOW_MS};

// Checks for a newer release and installs it; true when it installed one. Never ends the
// process: a failure is written as one log line and the start goes on with the installed
// application. When the first start is watched, the previous quorvel.exe stays as the backup
// after an install, for RollBack (internal/update/health.h).
bool RunUpdateStep(const std::string& baseURL, const std::string& ownerRepo,
                   const std::string& assetName);

// Whether the first start after an install is watched: a health window, in the exe scope.
bool WatchesFirstStart();

}  // namespace quorvel::launcher
