// Step 5 of the run sequence: start the application.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "internal/common/error.h"

namespace quorvel::launcher {

// Starts exe with args (word for word) in the directory part of exe, without waiting.
[[nodiscard]] Status Launch(std::string_view exe, std::span<const std::u16string> args);

// What the first start of a freshly installed application showed.
struct FirstStart {
  bool started = true;  // false: it cannot run here (reason says why)
  std::string reason;
};

// Launch, then watch the started application for window: it did not start when the system
// refuses it as no program it can run (not a valid image, another machine's), or when it ends
// within the window with a loader failure status (a DLL or an entry point not found, an image
// that cannot initialise). An application that runs on, or ends with any other status (0
// included), started. Another failure of the start is the error, as Launch gives it.
[[nodiscard]] Result<FirstStart> LaunchWatched(std::string_view exe,
                                               std::span<const std::u16string> args,
                                               std::chrono::milliseconds window);

}  // namespace quorvel::launcher
