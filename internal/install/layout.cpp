// The names of the install directory's files.
#include "internal/install/layout.h"

#include "internal/common/winpath.h"

namespace quorvel::install {

// Derives the names used under an install directory from that directory's path. LayoutOf fills an
// InstallLayout, and StagingDir, StagedArchive and InD join a tag, an asset or a relative path
// onto its updateDir or dir. The results are only strings.
std::string_view ScopeWord(InstallScope scope) {
  return scope == InstallScope::Release ? "release" : "exe";
}

// The suffix follows the whole name, extension included: lib\x.dll gives lib\x.dll.new, in the
// same folder as the file it stands for.
std::string StagedName(std::string_view path) { return std::string(path) + ".new"; }
std::string BackupName(std::string_view path) { return std::string(path) + ".bak"; }

std::string StagingDir(const InstallLayout& layout, std::string_view tag) {
  return winpath::Join({layout.updateDir, tag});
}

std::string StagedArchive(const InstallLayout& layout, std::string_view tag,
                          std::string_view asset) {
  return winpath::Join({layout.updateDir, tag, asset});
}

std::string InD(const InstallLayout& layout, std::string_view rel) {
  return winpath::Join({layout.dir, rel});
}

InstallLayout LayoutOf(std::string_view dir) {
  InstallLayout layout;
  layout.dir = std::string(dir);
  layout.appExe = winpath::Join({dir, kAppExeName});
  layout.appBackup = BackupName(layout.appExe);
  layout.appStaged = StagedName(layout.appExe);
  layout.updateDir = winpath::Join({dir, kUpdateDirName});
  // Captures layout by reference and reads updateDir at each call, so updateDir must be set before
  // the first use.
  const auto inUpdate = [&](std::string_view name) {
    return winpath::Join({layout.updateDir, name});
  };
  layout.lock = inUpdate(".lock");
  layout.log = inUpdate("launcher.log");
  layout.installed = inUpdate(".installed");
  layout.installedNext = layout.installed + ".next";
  layout.installedPrev = layout.installed + ".prev";
  layout.journal = inUpdate(".journal");
  layout.download = inUpdate(".download");
  layout.failed = inUpdate(".failed");
  layout.highest = inUpdate(".highest");
  return layout;
}

}  // namespace quorvel::install
