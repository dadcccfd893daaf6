// Step 3 of the run sequence: bring quorvel.exe up to date before it is started.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "internal/fs/lock.h"
#include "internal/update/manager.h"

namespace quorvel::launcher {

// How long the first start after an install is watched (the build setting
// QUORVEL_HEALTH_WINDOW_MS); 0: not watched.
inline constexpr std::chrono::milliseconds kHealthWindow{QUORVEL_HEALTH_WINDOW_MS};

struct UpdateOutcome {
  bool installed = false;
  // The install directory's lock, held after an install whose first start is watched: until the
  // rollback has used or dropped what the install kept, no other launcher may touch it.
  std::optional<fs::FileLock> lock;
};

// Checks for a newer release and installs it into the install directory installDir. Never ends
// the process: a failure is written as one log line and the start goes on with the installed
// application. When the first start is watched, the previous release is kept after an install,
// for RollBack (internal/update/health.h).
UpdateOutcome RunUpdateStep(const std::string& installDir, const std::string& baseURL,
                            const std::string& ownerRepo, const std::string& assetName);

// Whether the first start after an install is watched: a health window.
bool WatchesFirstStart();

// The build setting QUORVEL_INSTALL_SCOPE.
update::InstallScope InstallScopeOfBuild();

}  // namespace quorvel::launcher
