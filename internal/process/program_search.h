// The rules by which a bare program name is looked up along PATH, in portable code so they are
// tested on every host.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::process {

// The directories of a Windows PATH value: split at ";" outside double quotes, the quotes then
// removed, empty entries dropped.
std::vector<std::string> SplitPathList(std::string_view value);

// Whether program is a bare name, to be looked up along PATH: no separator and no drive.
bool IsBareName(std::string_view program);

// The messages of a failed lookup of name.
std::string NotFoundMessage(std::string_view name);
std::string FoundInCurrentDirMessage(std::string_view name);

}  // namespace quorvel::process
