// The update manager: checks for a newer release and swaps it into the install directory.
#pragma once

#include <string>
#include <string_view>

#include "internal/common/error.h"
#include "internal/update/release.h"

namespace quorvel::update {

struct Manager {
  const ::quorvel::update::Client* Client = nullptr;
  std::string OwnerRepo;
  std::string AssetName;
  std::string CurrentLabel;
};

// True when a new quorvel.exe was installed, false when there was nothing to do, or an error.
// Asks RootDir for the install directory. Before anything else it repairs an install directory
// that an interrupted replacement left without quorvel.exe (the backup is moved back) and removes
// a leftover quorvel.exe.new; it writes nothing when there is nothing to repair or install.
// From the moment it decides to write, it holds the install directory's lock (update\.lock),
// waiting up to a minute for another launcher that holds it.
[[nodiscard]] Result<bool> CheckAndUpdate(const Manager& manager);

// CheckAndUpdate on the given install directory instead of RootDir's.
[[nodiscard]] Result<bool> CheckAndUpdateIn(const Manager& manager, std::string_view installDir);

}  // namespace quorvel::update
