// Windows path rules: join, clean and directory part. Purely lexical, identical on every host,
// so the containment test of the archive extraction and every install path can be tested anywhere.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace quorvel::winpath {

// Length in bytes of the volume name at the start of path (drive "C:", share "\\host\share",
// "\\.\UNC\host\share", "\\?\X", "\??\X", "\\." ...); 0 when there is none.
size_t VolumeNameLength(std::string_view path);

// The shortest equivalent path: "\" separators only, no "." elements, ".." resolved lexically.
// An empty path gives ".".
std::string Clean(std::string_view path);

// Joins the non-empty parts with "\" and cleans the result; a later part never leaves the first
// part's volume. No non-empty part gives "".
std::string Join(std::initializer_list<std::string_view> parts);

// The directory that holds the last element: "C:\A\x.exe" gives "C:\A", "C:\x.exe" gives "C:\",
// "x.exe" gives ".".
std::string Dir(std::string_view path);

}  // namespace quorvel::winpath
