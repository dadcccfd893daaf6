#include "internal/common/winpath.h"

#include <algorithm>
#include <vector>

#include "internal/common/ascii.h"
#include "internal/common/utf.h"

namespace quorvel::winpath {
namespace {

// path with every from turned into to.
std::string Replaced(std::string_view path, char from, char to) {
  std::string out(path);
  for (char& c : out) {
    if (c == from) c = to;
  }
  return out;
}

std::string FromSlash(std::string_view path) { return Replaced(path, '/', '\\'); }

// Whether path begins with prefix, letters compared without regard to case and either separator
// matching a separator; a longer path must continue with a separator.
bool HasPrefixFold(std::string_view path, std::string_view prefix) {
  if (path.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (IsSeparator(prefix[i])) {
      if (!IsSeparator(path[i])) return false;
    } else if (ascii::ToLower(prefix[i]) != ascii::ToLower(path[i])) {
      return false;
    }
  }
  return path.size() == prefix.size() || IsSeparator(path[prefix.size()]);
}

// Length of a share volume: from start, the host, a separator and the share, up to the separator
// after the share, or the whole path when it has fewer parts.
size_t UncLength(std::string_view path, size_t start) {
  int separators = 0;
  for (size_t i = start; i < path.size(); ++i) {
    if (IsSeparator(path[i]) && ++separators == 2) return i;
  }
  return path.size();
}

// Cleans what follows the volume name: runs of separators count as one, "." is dropped, ".."
// removes the last kept element (kept only at the front of a relative path), no trailing separator.
std::string CleanRest(std::string_view rest) {
  const bool rooted = !rest.empty() && IsSeparator(rest[0]);
  std::vector<std::string_view> kept;
  size_t leadingDotDots = 0;  // kept ".." elements at the front of a relative result
  size_t i = 0;
  while (i < rest.size()) {
    if (IsSeparator(rest[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    const std::string_view element = rest.substr(i, end - i);
    i = end;
    if (element == ".") continue;
    if (element == "..") {
      if (kept.size() > leadingDotDots) {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(element);
        ++leadingDotDots;
      }
      continue;
    }
    kept.push_back(element);
  }
  std::string out;
  if (rooted) out.push_back('\\');
  for (size_t k = 0; k < kept.size(); ++k) {
    if (k > 0) out.push_back('\\');
    out.append(kept[k]);
  }
  if (out.empty()) out.push_back('.');
  return out;
}

// For a relative result that cleaning changed: keep it from turning into a drive ("a/../c:" would
// otherwise give "c:") or into a "\??\" device path ("\a\..\??\c:\x" would mean "c:\x").
std::string AdjustWithoutVolume(std::string cleaned, std::string_view original) {
  if (cleaned == original) return cleaned;
  for (const char c : cleaned) {
    if (IsSeparator(c)) break;
    if (c == ':') return ".\\" + cleaned;
  }
  if (cleaned.size() >= 3 && IsSeparator(cleaned[0]) && cleaned[1] == '?' && cleaned[2] == '?') {
    return "\\." + cleaned;
  }
  return cleaned;
}

// "\\.", "\\?" or "\??" (either separator), alone or followed by a separator: a path in one of
// the system's namespaces.
bool HasNamespacePrefix(std::string_view path) {
  return HasPrefixFold(path, "\\\\.") || HasPrefixFold(path, "\\\\?") ||
         HasPrefixFold(path, "\\??");
}

}  // namespace

size_t DriveLength(std::string_view path) {
  // A character is one code point as the UTF-16 conversion reads it: an ill-formed byte sequence
  // that becomes one U+FFFD counts as one character too, since Windows then sees U+FFFD and ":".
  // (For a code point beyond the BMP Windows' own parser sees two units and no drive; the rule
  // here is the same for all.)
  const size_t first = DecodeUtf8(path).length;
  return first != 0 && first < path.size() && path[first] == ':' ? first + 1 : 0;
}

Anchor AnchorOf(std::string_view path) {
  if (const size_t drive = DriveLength(path); drive != 0) {
    return drive < path.size() && IsSeparator(path[drive]) ? Anchor::DriveAbsolute
                                                           : Anchor::DriveRelative;
  }
  if (path.empty() || !IsSeparator(path[0])) return Anchor::Relative;
  if (HasNamespacePrefix(path)) return Anchor::Namespace;
  // Two separators alone name no host: the system takes "\\" as the root of the current volume.
  if (path.size() > 2 && IsSeparator(path[1])) return Anchor::Share;
  return Anchor::Rooted;
}

bool IsAbsolute(std::string_view path) {
  const size_t volume = VolumeNameLength(path);
  if (volume == 0) return false;
  if (volume > 2 && IsSeparator(path[0]) && IsSeparator(path[1])) return true;
  return volume < path.size() && IsSeparator(path[volume]);
}

std::string ToSlash(std::string_view path) { return Replaced(path, '\\', '/'); }

size_t VolumeNameLength(std::string_view path) {
  if (const size_t drive = DriveLength(path); drive != 0) return drive;
  if (path.empty() || !IsSeparator(path[0])) return 0;
  if (HasPrefixFold(path, "\\\\.\\UNC")) return UncLength(path, 8);
  if (HasNamespacePrefix(path)) {
    if (path.size() == 3) return 3;
    // The prefix, its separator and the next element.
    for (size_t i = 4; i < path.size(); ++i) {
      if (IsSeparator(path[i])) return i;
    }
    return path.size();
  }
  if (path.size() >= 2 && IsSeparator(path[1])) return UncLength(path, 2);
  return 0;
}

std::string Clean(std::string_view path) {
  const size_t volumeLength = VolumeNameLength(path);
  const std::string_view volume = path.substr(0, volumeLength);
  const std::string_view rest = path.substr(volumeLength);
  if (rest.empty()) {
    // A share names a directory as it is; "C:" becomes "C:.", the current directory on C:.
    if (volume.size() > 1 && IsSeparator(volume[0]) && IsSeparator(volume[1])) {
      return FromSlash(volume);
    }
    return FromSlash(volume) + ".";
  }
  std::string cleaned = CleanRest(rest);
  if (volume.empty()) return AdjustWithoutVolume(std::move(cleaned), rest);
  return FromSlash(volume) + cleaned;
}

std::string Join(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (joined.empty()) {
      joined = part;
      continue;
    }
    const char last = joined.back();
    if (IsSeparator(last)) {
      // A leading separator in a later part must not make a share path ("C:\" and "\x").
      while (!part.empty() && IsSeparator(part[0])) part.remove_prefix(1);
      // "\" and "??" must not make the device prefix "\??\".
      if (joined.size() == 1 && part.starts_with("??") &&
          (part.size() == 2 || IsSeparator(part[2]))) {
        joined += ".\\";
      }
    } else if (last != ':') {
      // After "C:" nothing is inserted, so the path stays relative to the drive's directory.
      joined.push_back('\\');
    }
    joined += part;
  }
  if (joined.empty()) return "";
  return Clean(joined);
}

std::string Dir(std::string_view path) {
  const size_t volumeLength = VolumeNameLength(path);
  size_t end = path.size();
  while (end > volumeLength && !IsSeparator(path[end - 1])) --end;
  const std::string_view rest = path.substr(volumeLength, end - volumeLength);
  // The rest is cleaned as the rest of this path, so that a rest such as "\\a\b\" is not taken for
  // a share of its own.
  std::string dir = CleanRest(rest);
  if (volumeLength == 0) return AdjustWithoutVolume(std::move(dir), rest);
  if (dir == "." && volumeLength > 2) return FromSlash(path.substr(0, volumeLength));
  return FromSlash(path.substr(0, volumeLength)) + dir;
}

std::string_view Base(std::string_view path) {
  std::size_t start = path.size();
  while (start > 0 && !IsSeparator(path[start - 1])) --start;
  return path.substr(std::max(start, VolumeNameLength(path)));
}

std::string_view FileName(std::string_view path) {
  const std::string_view base = Base(path);
  return base.substr(0, base.find(':'));
}

bool SamePath(std::string_view a, std::string_view b) {
  return ascii::EqualFold(Clean(a), Clean(b));
}

}  // namespace quorvel::winpath
