// Windows path rules: join, clean, directory part and last element. Purely lexical, identical on
// every host, so the containment test of the archive extraction and every install path can be
// tested anywhere.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace quorvel::winpath {

// Both "\" and "/" separate path elements.
constexpr bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Length in bytes of the drive name at the start of path: any one character (one code point, or
// one ill-formed UTF-8 sequence that the conversion to UTF-16 turns into one U+FFFD) followed by
// ":"; 0 when there is none. "C:" and "é:" are drives.
size_t DriveLength(std::string_view path);

// How a path is anchored, by its volume name.
enum class Anchor {
  Relative,       // "x", "" : against the current directory
  DriveRelative,  // "C:", "C:x": against the drive's current directory
  DriveAbsolute,  // "C:\x"
  Rooted,         // "\x", and "\\" alone: the root of the current directory's volume
  Share,          // "\\host\share..."
  Namespace,      // "\\.\...", "\\?\...", "\??\..." (either separator): the system's namespaces
};
Anchor AnchorOf(std::string_view path);

// Whether path is absolute: a share or namespace path beginning with two separators, or a volume
// name followed by a separator ("C:\x"; not "C:x", "\x" or "x").
bool IsAbsolute(std::string_view path);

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

// The last element, as the path spells it: what follows both the last separator and the volume
// name. "C:\A\x.zip" and "C:x.zip" give "x.zip", "C:\A\" and "C:" give "".
std::string_view Base(std::string_view path);

// The file that the last element names: Base up to its first ":", since NTFS reads what follows
// as a stream of that file ("x.zip:s", and "x.zip::$DATA", which is x.zip's own data).
// "C:\A\x.zip::$DATA" and "C:x.zip" give "x.zip", "C:\A\:s" gives "".
std::string_view FileName(std::string_view path);

// Whether two paths name the same file by the path rules: equal once cleaned, letters compared
// without regard to case (as Windows compares names; drive letters included).
bool SamePath(std::string_view a, std::string_view b);

// The path with every "\\" turned into "/", as a POSIX system names the same file.
std::string ToSlash(std::string_view path);

}  // namespace quorvel::winpath
