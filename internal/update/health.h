// The health window's part of the update: the rollback of a release whose application did not
// start, and the record of that release, so that later starts do not install it again. What the
// rollback renames is the install room's (install::RestorePrevious).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/common/error.h"
#include "internal/crypto/sha256.h"
#include "internal/install/layout.h"
#include "internal/update/manager.h"

namespace quorvel::update {

// The failed-release record, D\update\.failed (InstallLayout::failed).

// What the failed-release record holds.
struct FailedRelease {
  std::string tag;
  std::string url;     // the asset URL the archive came from
  std::string sha256;  // the archive's SHA-256 as the installed-release record holds it
  std::string reason;  // why its application did not start
};

// The record as text: a first line that names the format, one field a line, then "end". The
// reason comes from the system and may hold line breaks: each control character in it
// (ascii::IsControl) is written as a blank. Fails for a tag, URL or digest that holds a control
// character, and for a record longer than its reader reads (64 KiB).
[[nodiscard]] Result<std::string> FormatFailedRelease(const FailedRelease& record);

// The record a text holds, or nothing for a text that is not one whole record (torn, cut short,
// another format) or has a control character in a field: it takes exactly the texts
// FormatFailedRelease writes.
[[nodiscard]] std::optional<FailedRelease> ParseFailedRelease(std::string_view text);

// Fails with "release TAG did not start here before (REASON); it is not installed again until
// the server offers another tag or archive" when the failed-release record names this tag, URL
// and archive; succeeds for anything else, a missing or unreadable record included.
[[nodiscard]] Status RefuseFailedRelease(const install::InstallLayout& layout, std::string_view tag,
                                         std::string_view url, const crypto::Digest& archive);

// After a first start that failed: the kept previous executable is renamed back over the new one
// (exe scope: the installed-release record is removed), or the whole previous release and its
// record come back (release scope); the release that was installed is remembered as failed (why:
// reason), its staging directory D\update\TAG goes, and one line is logged: "release TAG did not
// start (REASON); the previous quorvel.exe is back" ("the previous release is back" in the
// release scope). Fails, changing nothing, when there is nothing kept to put back, or with the
// rename's error. The caller holds the install directory's lock.
[[nodiscard]] Status RollBack(const install::InstallLayout& layout, InstallScope scope,
                              std::string_view reason);

}  // namespace quorvel::update
