// The reader of the release service's documents (JSON): a release and the release list, over
// bytes in memory or the body of a response.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/common/error.h"
#include "internal/https/client.h"
#include "internal/update/release.h"

namespace quorvel::update {

// Reads the first JSON value of the bytes (a UTF-8 byte order mark at their start and white
// space before the value skipped, anything after it ignored) into a new record, as it streams:
// nothing is held but the strings the record keeps. The value must be an object or null (null: an
// empty record). "tag_name", "assets", and in each asset "name", "browser_download_url" and
// "digest" are read, matched exactly or else without regard to case; other members are skipped.
// A syntax error or a value cut short fails with "json: syntax error at byte N: ..." ("unexpected
// end of input" for the latter); a value of the wrong JSON type is skipped, the rest still
// checked, and the first such error returned at the end. More than 65536 assets fail with
// "release document lists more than 65536 assets". No record on any error.
//
// keep empty: every asset is in the record, in order. Otherwise only the first asset of each
// name in keep (compared byte for byte) is, in the document's order; the others are checked and
// dropped, so that memory does not grow with their number.
[[nodiscard]] Result<ReleaseInfo> ReadReleaseDocument(std::string_view bytes,
                                                      std::span<const std::string> keep = {});

// The same over a response body, read in chunks until the value is complete; a failed read
// (time limit, lost connection) ends the document with that read's error, and so does a body
// that goes on past 4 MiB (decoded): "release document larger than 4 MiB".
[[nodiscard]] Result<ReleaseInfo> ReadReleaseDocument(https::Response& response,
                                                      std::span<const std::string> keep = {});

// A release list (the answer of the list query): the first JSON value must be an array (or null:
// no releases) whose elements are each read as ReadReleaseDocument reads a document; a null
// element is no release and is left out. The list keeps the server's order. The bounds of one
// document hold for the whole list (4 MiB decoded for a response body, 65536 assets in all:
// "release list lists more than 65536 assets"), and more than limit releases fail with "release
// list holds more than LIMIT releases". The first error of any element fails the list. keep
// applies to each release as in ReadReleaseDocument (the bound on assets counts all of them).
[[nodiscard]] Result<std::vector<ReleaseInfo>> ReadReleaseList(
    std::string_view bytes, std::size_t limit, std::span<const std::string> keep = {});
[[nodiscard]] Result<std::vector<ReleaseInfo>> ReadReleaseList(
    https::Response& response, std::size_t limit, std::span<const std::string> keep = {});

}  // namespace quorvel::update
