#include "cmd/quorvel_launcher/update_step.h"

namespace quorvel::launcher {

// NOTE: the update manager is not wired in yet; until it is, the installed application is
// started unchanged.
void RunUpdateStep(const std::string& /*baseURL*/, const std::string& /*ownerRepo*/,
                   const std::string& /*assetName*/) {}

}  // namespace quorvel::launcher
