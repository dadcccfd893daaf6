// What the launcher remembers of the last download into a staging file, so that a later start
// asks the server only for what it does not already hold: a whole archive (a conditional
// request) or the first part of one whose transfer broke off (a range request).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/common/error.h"

namespace quorvel::update {

struct DownloadRecord {
  std::string url;   // the asset URL that was asked for
  std::string file;  // the staging file the body went into
  bool whole = false;  // the whole archive, unpacked without error; false: a cut-off transfer
  std::string etag;          // the final response's strong ETag, or empty
  std::string lastModified;  // its Last-Modified; used when there is no ETag
  std::uint64_t size = 0;    // bytes of file that the record covers
  std::string sha256;        // their digest, 64 lower-case hex digits
};

// The record of install directory D lies at InstallLayout::download (D\update\.download),
// beside the staging directories and the lock. A Gitea tag is a git tag, and no git ref name
// begins with "."; a server that sends such a tag all the same cannot stage it over the record
// (its directory cannot be made), nor is a directory of that name taken for a record (it cannot be
// read as one). Entries stay inside their staging directory, and an asset name that leads onto the
// record is not recorded.

// The record as text, and back. Parse gives nothing for a text that is not one whole record
// (torn, cut short, another format, a field holding a control character, ascii::IsControl), which
// a caller treats as no record at all.
[[nodiscard]] std::string FormatDownloadRecord(const DownloadRecord& record);
[[nodiscard]] std::optional<DownloadRecord> ParseDownloadRecord(std::string_view text);

// The record at path, or nothing when it is missing, unreadable or not a whole record.
[[nodiscard]] std::optional<DownloadRecord> ReadDownloadRecord(std::string_view path);

// Writes the record durably: the text goes to path + ".new", is flushed to the device, and is
// renamed over path. Fails for a record whose fields hold a control character (ascii::IsControl),
// the rule by which ParseDownloadRecord refuses one.
[[nodiscard]] Status WriteDownloadRecord(std::string_view path, const DownloadRecord& record);

}  // namespace quorvel::update
