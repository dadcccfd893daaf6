// The update manager, the file copy it installs with, and the start of the application.
#pragma once

#include <span>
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
[[nodiscard]] Result<bool> CheckAndUpdate(const Manager& manager);

// Makes dst a byte-for-byte copy of src, creating dst's directory first.
[[nodiscard]] Status CopyFile(std::string_view src, std::string_view dst);

// Starts exe with args (word for word) in the directory part of exe, without waiting.
[[nodiscard]] Status Launch(std::string_view exe, std::span<const std::u16string> args);

}  // namespace quorvel::update
