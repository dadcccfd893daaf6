// The highest version ever installed into an install directory, kept so that no release below it
// is installed again, whatever the server offers as latest and whatever else of the directory's
// records is lost.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/common/error.h"

namespace quorvel::update {

// The record of install directory D lies at InstallLayout::highest (D\update\.highest), beside
// the lock and the download record, under a name that no Gitea tag can take (no git ref name
// begins with ".").

// The record as text: its first line, then the tag and a line break. Fails with "release tag
// "TAG" is not a semantic version" for a tag that is none (or holds a control character,
// ascii::IsControl), and for a text longer than the reader reads (1 KiB).
[[nodiscard]] Result<std::string> FormatHighestVersion(std::string_view tag);

// The tag a record's text names, or nothing for a text that is not one whole record (torn, cut
// short, another format) or names no semantic version: it takes exactly the texts
// FormatHighestVersion writes.
[[nodiscard]] std::optional<std::string> ParseHighestVersion(std::string_view text);

// The tag the record at path names, or nothing when it is missing, unreadable, not one whole
// record, or names no semantic version.
[[nodiscard]] std::optional<std::string> ReadHighestVersion(std::string_view path);

// Fails with "release TAG is older than HIGHEST, the highest version installed here" when the
// record at path names a version above tag's; a tag that is no version is refused as well.
[[nodiscard]] Status CheckNotBelowHighest(std::string_view path, std::string_view tag);

// Makes the record name tag when it names nothing or a lower version; durably: the text goes to
// path + ".new", is flushed to the device and renamed over path.
[[nodiscard]] Status RaiseHighestVersion(std::string_view path, std::string_view tag);

}  // namespace quorvel::update
