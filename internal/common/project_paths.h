// The install directory: where the running launcher's executable lies.
#pragma once

#include <optional>
#include <string>

namespace quorvel {

// The directory part of the running executable's path as the system reports it (links are not
// resolved), or "." when that path cannot be obtained. Asks the platform on every call.
std::string RuntimeBaseDir();

// The install directory; the one name by which the launcher asks for it.
std::string RootDir();

// The full path of the file the running process was loaded from, as the system reports it
// (Windows: GetModuleFileNameW; POSIX: the target of /proc/self/exe), in the platform's UTF-16
// form; nullopt when it cannot be obtained.
std::optional<std::u16string> ExecutablePath();

}  // namespace quorvel
