// The product's fault points: none stops and none refuses.
#include "internal/install/fault_points.h"

namespace quorvel::install {

void FaultPoint(const char*) {}

Status FaultRefusal(const char*) { return {}; }

}  // namespace quorvel::install
