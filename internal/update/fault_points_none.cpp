// The product's fault points: none stops and none refuses.
#include "internal/update/fault_points.h"

namespace quorvel::update {

void FaultPoint(const char*) {}

Status FaultRefusal(const char*) { return {}; }

}  // namespace quorvel::update
