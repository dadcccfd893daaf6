// The install directory: where the running launcher's executable lies.
#pragma once

#include <string>

namespace quorvel::common {

// The directory part of the running executable's path as the system reports it (links are not
// resolved), or "." when that path cannot be obtained. Asks the platform on every call.
std::string RuntimeBaseDir();

// The install directory; the one name by which the launcher asks for it.
std::string RootDir();

}  // namespace quorvel::common
