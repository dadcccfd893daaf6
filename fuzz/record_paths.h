// What the fuzz targets of the launcher's records check of a path read from one: where it leads
// once the system is handed it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "internal/common/ascii.h"
#include "internal/common/winpath.h"
#include "internal/fs/fs.h"

namespace quorvel::fuzz {

// Install directories as the launcher finds its own: a drive path, a share, and a relative one
// against the current directory kCurrentDir.
inline constexpr std::string_view kInstallDirs[] = {
    "C:\\Users\\me\\AppData\\Local\\Programs\\Quorvel",
    "\\\\server\\share\\Programs\\Quorvel",
    "Quorvel",
};
inline constexpr std::string_view kCurrentDir = "C:\\work";

// Whether text begins with prefix, letters compared without regard to case (as Windows compares
// names; the install directories above are ASCII).
inline bool StartsWithFold(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii::ToLower(text[i]) != ascii::ToLower(prefix[i])) return false;
  }
  return true;
}

// Whether D\rel, in the form handed to the system (fs::ExtendedLengthPath), lies below D and
// outside D\update: it begins with the extended form of D and a "\", and neither is nor begins
// with that of D\update. A path the system would refuse (too long) reaches nothing and passes.
inline bool StaysInDOutsideUpdate(std::string_view installDir, std::string_view rel) {
  const auto system = fs::ExtendedLengthPath(winpath::Join({installDir, rel}), kCurrentDir);
  if (!system) return true;
  const auto root = fs::ExtendedLengthPath(installDir, kCurrentDir);
  const auto update = fs::ExtendedLengthPath(winpath::Join({installDir, "update"}), kCurrentDir);
  if (!root || !update) return false;
  return StartsWithFold(*system, *root + u"\\") && !StartsWithFold(*system, *update + u"\\") &&
         !(system->size() == update->size() && StartsWithFold(*system, *update));
}

// Whether D\update\tag, in the form handed to the system, is one name directly in D\update.
inline bool IsOneNameInUpdate(std::string_view installDir, std::string_view tag) {
  const auto system =
      fs::ExtendedLengthPath(winpath::Join({installDir, "update", tag}), kCurrentDir);
  if (!system) return true;
  const auto update = fs::ExtendedLengthPath(winpath::Join({installDir, "update"}), kCurrentDir);
  if (!update || !StartsWithFold(*system, *update + u"\\")) return false;
  const std::u16string_view name = std::u16string_view(*system).substr(update->size() + 1);
  return !name.empty() && name.find(u'\\') == std::u16string_view::npos;
}

}  // namespace quorvel::fuzz
