// The first start of a freshly installed release: the previous executable, kept until the new
// application has passed its first moments; putting it back when the new one cannot start; and
// the record of a release that did not start, so that later starts do not install it again.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/common/error.h"
#include "internal/crypto/sha256.h"
#include "internal/update/manager.h"

namespace quorvel::update {

// D\update\.failed: the release whose application did not start here (its tag, asset URL and
// archive SHA-256, and why), beside the other records under a name no tag takes.
[[nodiscard]] std::string FailedRecordPath(std::string_view installDir);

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
[[nodiscard]] Status RefuseFailedRelease(std::string_view installDir, std::string_view tag,
                                         std::string_view url, const crypto::Digest& archive);

// After a first start that passed: what was kept for a rollback goes. In the exe scope the
// previous executable (D\quorvel.exe.bak), or it is moved aside when it still runs; in the release
// scope the open transaction is completed. The caller holds the install directory's lock.
void DropRollback(std::string_view installDir, InstallScope scope);

// After a first start that failed: the kept previous executable is renamed back over the new one
// (exe scope: the installed-release record is removed), or the whole previous release and its
// record come back (release scope); the release that was installed is remembered as failed (why:
// reason), its staging directory D\update\TAG goes, and one line is logged: "release TAG did not
// start (REASON); the previous quorvel.exe is back" ("the previous release is back" in the
// release scope). Fails, changing nothing, when there is nothing kept to put back, or with the
// rename's error. The caller holds the install directory's lock.
[[nodiscard]] Status RollBack(std::string_view installDir, InstallScope scope,
                              std::string_view reason);

}  // namespace quorvel::update
