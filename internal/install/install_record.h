// The installed-release record: which release the launcher last installed into an install
// directory D, and exactly which files that install put there.
//
// What it proves, and no more: that an install of release TAG from the archive of that SHA-256,
// downloaded from URL with those validators, completed, and that each listed file, when the
// install ended, held the listed bytes (size, SHA-256) under the listed identity (volume, file
// index or inode, last-write time). A file whose identity is still the recorded one has not been
// written, replaced or copied over since (a rename keeps it); its bytes were not read again. It
// says nothing of files it does not list, nor of the staging directory's content.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/common/error.h"
#include "internal/fs/fs.h"
#include "internal/install/layout.h"

namespace quorvel::install {

// One file that an install put into D.
struct InstalledFile {
  std::string path;    // relative to D, "\"-separated, as the archive entry names it
  std::string sha256;  // 64 lower-case hex digits
  fs::FileIdentity identity;  // identity.size is the file's size
};

struct InstalledRelease {
  std::string tag;
  std::string url;           // the asset URL the archive came from
  std::string etag;          // the download's strong ETag, or empty
  std::string lastModified;  // its Last-Modified, or empty; both empty: no validators
  std::string archiveSHA256;  // 64 lower-case hex digits
  InstallScope scope = InstallScope::Exe;  // what the install put into D ("exe", "release")
  std::vector<InstalledFile> files;  // at least one; quorvel.exe among them
  // Left for a later start to delete: backups that could not be deleted when the install ended
  // (a program that was still running), relative to D.
  std::vector<std::string> leftovers;
  // Staging directories (tags) of earlier releases that could not be removed yet.
  std::vector<std::string> oldStaging;
};

// The record as text, and back. Parse gives nothing for a text that is not one whole record (torn,
// cut short, another format, a field out of its rules: any field holding a control character,
// ascii::IsControl, among them). WriteInstalled refuses no record that Parse gives.
[[nodiscard]] std::string FormatInstalled(const InstalledRelease& record);
[[nodiscard]] std::optional<InstalledRelease> ParseInstalled(std::string_view text);

// The record of D (layout.installed), or nothing when it is missing, unreadable or not a whole record: a
// caller treats that as no record at all. Reads only; the "installed version" of D is its tag.
[[nodiscard]] std::optional<InstalledRelease> ReadInstalled(const InstallLayout& layout);

// Writes the record durably: to layout.installed + ".new", flushed to the device, renamed over
// the record. Fails for a field that holds a control character (ascii::IsControl), the rule by
// which ParseInstalled refuses a record, and for a record longer than ReadInstalled reads.
[[nodiscard]] Status WriteInstalled(const InstallLayout& layout, const InstalledRelease& record);

// WriteInstalled to another path (the record a transaction stages before it commits).
[[nodiscard]] Status WriteInstalledTo(std::string_view path, const InstalledRelease& record);

// Whether every recorded file is in D with its recorded identity. One cheap look per file; no file
// is read.
[[nodiscard]] bool FilesIntact(const InstalledRelease& record, const InstallLayout& layout);

// Whether path can name a file an install puts into D: relative, "\"-separated, cleaned (no
// empty, "." or ".." element), no ":" or control character, and not below D\update.
[[nodiscard]] bool IsInstallablePath(std::string_view path);

// Whether tag can name a staging directory D\update\TAG: one Windows name that does not begin
// with "." (the launcher's own files there do) and holds no control character, DEL included,
// which Windows would take but the record of the release could not hold.
[[nodiscard]] bool IsStagingName(std::string_view tag);

// Whether record lists path (compared by the path rules: without regard to case).
[[nodiscard]] bool ListsFile(const InstalledRelease& record, std::string_view path);

}  // namespace quorvel::install
