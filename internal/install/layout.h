// What the launcher keeps in the install directory D, named in one place: the application, its
// working names during a swap, and every file of D\update. Every path under D that the launcher
// builds comes from an InstallLayout; no other file joins a path under update\.
#pragma once

#include <string>
#include <string_view>

#include "internal/buildinfo/buildinfo.h"

namespace quorvel::install {

// The application's file name in the install directory and at the top of a release archive, as
// the build stamped it (QUORVEL_APP_EXE, by default quorvel.exe).
inline const std::string_view kAppExeName = buildinfo::AppExe;

// The launcher's own folder in D: its records, its log, the staging directories. No release
// installs anything there.
inline constexpr std::string_view kUpdateDirName = "update";

// What an install puts into the install directory D (the build setting QUORVEL_INSTALL_SCOPE).
enum class InstallScope {
  Exe,      // only quorvel.exe
  Release,  // every file entry of the archive, at its relative path, in one transaction
};

// The scope as the installed-release record writes it ("exe", "release").
[[nodiscard]] std::string_view ScopeWord(InstallScope scope);

// The working names of a file REL of D while it is replaced: the new copy written whole before
// any rename, and the previous one kept until the new one is in.
[[nodiscard]] std::string StagedName(std::string_view path);
[[nodiscard]] std::string BackupName(std::string_view path);

struct InstallLayout {
  std::string dir;            // D
  std::string appExe;         // D\quorvel.exe
  std::string appBackup;      // D\quorvel.exe.bak
  std::string appStaged;      // D\quorvel.exe.new
  std::string updateDir;      // D\update
  std::string lock;           // D\update\.lock
  std::string log;            // D\update\launcher.log
  std::string installed;      // D\update\.installed: the installed-release record
  std::string installedNext;  // D\update\.installed.next: the record a transaction stages
  std::string installedPrev;  // D\update\.installed.prev: the record a transaction replaces
  std::string journal;        // D\update\.journal: the transaction under way
  std::string download;       // D\update\.download: what the staging file of a download holds
  std::string failed;         // D\update\.failed: the release that did not start here
  std::string highest;        // D\update\.highest: the highest version installed here
};

// The layout of the install directory dir.
[[nodiscard]] InstallLayout LayoutOf(std::string_view dir);

// D\update\TAG: where a release is downloaded and unpacked.
[[nodiscard]] std::string StagingDir(const InstallLayout& layout, std::string_view tag);
// D\update\TAG\ASSET: the downloaded archive.
[[nodiscard]] std::string StagedArchive(const InstallLayout& layout, std::string_view tag,
                                        std::string_view asset);
// D\REL for a path relative to D.
[[nodiscard]] std::string InD(const InstallLayout& layout, std::string_view rel);

}  // namespace quorvel::install
