// Named points inside the replacement of quorvel.exe at which a test build of the launcher can
// stop dead, as a crash or a power cut would, or have a step refused. The hooks are chosen at link
// time: the product links fault_points_none.cpp, where they do nothing; the crash tests' build
// links testing/fault_points_env.cpp, which reads the points from the environment. A program that
// uses the update manager or CopyFile links exactly one of the two.
#pragma once

#include "internal/common/error.h"

namespace quorvel::install {

// Reached the named point. The test build may end the process here at once, without unwinding,
// flushing or closing anything of its own.
void FaultPoint(const char* name);

// Whether the step at the named point may go ahead: success in the product; in the test build the
// error the step then fails with, as if the system had refused it.
[[nodiscard]] Status FaultRefusal(const char* name);

}  // namespace quorvel::install
