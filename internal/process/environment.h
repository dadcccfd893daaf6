// The environment handed to a started program, built from the own one in portable code so the
// rules are tested on every host.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::process {

// The entries "NAME=value" in their order, with "SYSTEMROOT=" appended when no entry is named
// SYSTEMROOT (ASCII letters compared without regard to case). Windows programs need that
// variable to load system libraries; an empty value keeps the caller's choice of none visible.
std::vector<std::u16string> WithSystemRoot(std::vector<std::u16string> entries);
std::vector<std::string> WithSystemRoot(std::vector<std::string> entries);

// The entries of a Windows environment block (NUL-terminated texts ending with an empty one),
// in order.
std::vector<std::u16string> ParseEnvironmentBlock(const char16_t* block);

// A Windows environment block of the entries: each followed by a NUL, then one more NUL. No
// entries give two NULs, the smallest block the system accepts.
std::u16string MakeEnvironmentBlock(std::span<const std::u16string> entries);

}  // namespace quorvel::process
