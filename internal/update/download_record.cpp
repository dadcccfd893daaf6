/*
 * Turns a download record into a small text of fixed lines and back, and reads and writes it as a
 * file. WriteRecord refuses values that would break the line layout, then stores what FormatRecord
 * builds; ReadRecord passes the file's text to ParseRecord, which takes the exact layout or
 * nothing. The two sides share the first line, the last line and the order of the keys, so they
 * have to change together.
 */
#include "internal/update/download_record.h"

#include <cstddef>
#include <vector>

#include "internal/common/ascii.h"
#include "internal/common/winpath.h"
#include "internal/fs/fs.h"

namespace quorvel::update {
namespace {

// Compared as a whole line, so changing the number makes ParseRecord reject every record written
// before.
constexpr std::string_view kFirstLine = "quorvel download record 1";
constexpr std::string_view kLastLine = "end";
// A record is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxRecord = 64 * 1024;

// A digest as crypto::Hex writes it: 64 lower-case hexadecimal digits.
bool IsHex64(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    // The second test rejects capitals: 'a' passes, 'A' does not.
    if (ascii::HexValue(c) < 0 || ascii::ToLower(c) != c) return false;
  }
  return true;
}

}  // namespace

std::string RecordPath(std::string_view installDir) {
  return winpath::Join({installDir, "update", ".download"});
}

std::string FormatRecord(const DownloadRecord& r) {
  // Built by appending: GCC 12 at -O3 warns falsely about chains of string temporaries here.
  std::string text(kFirstLine);
  // ParseRecord goes by position: this order and spelling must match its kKeys.
  text.append("\nurl=").append(r.url);
  text.append("\nfile=").append(r.file);
  text.append("\nstate=").append(r.whole ? "whole" : "part");
  text.append("\netag=").append(r.etag);
  text.append("\nlast-modified=").append(r.lastModified);
  text.append("\nsize=").append(std::to_string(r.size));
  text.append("\nsha256=").append(r.sha256);
  text.append("\n").append(kLastLine).append("\n");
  return text;
}

std::optional<DownloadRecord> ParseRecord(std::string_view text) {
  // Every line in its place, and the last one there too: a record cut short anywhere fails.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // Even a last line "end" without its newline counts as cut short.
    if (end == std::string_view::npos) return std::nullopt;
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  constexpr std::string_view kKeys[] = {"url=",  "file=", "state=", "etag=",
                                        "last-modified=", "size=", "sha256="};
  // Seven keys and two frame lines make nine. The count is tested first, so front() and back()
  // never run on an empty vector, which is what empty text gives.
  if (lines.size() != std::size(kKeys) + 2 || lines.front() != kFirstLine ||
      lines.back() != kLastLine) {
    return std::nullopt;
  }
  std::string_view values[std::size(kKeys)];
  for (std::size_t i = 0; i < std::size(kKeys); ++i) {
    if (!lines[i + 1].starts_with(kKeys[i])) return std::nullopt;
    values[i] = lines[i + 1].substr(kKeys[i].size());
  }
  DownloadRecord r;
  r.url = values[0];
  r.file = values[1];
  if (values[2] != "whole" && values[2] != "part") return std::nullopt;
  r.whole = values[2] == "whole";
  r.etag = values[3];
  r.lastModified = values[4];
  const std::optional<std::uint64_t> size = ascii::ParseDecimal(values[5]);
  if (!size) return std::nullopt;
  r.size = *size;
  r.sha256 = values[6];
  // etag and lastModified may be empty; a record without a URL, file or full digest is useless.
  if (r.url.empty() || r.file.empty() || !IsHex64(r.sha256)) return std::nullopt;
  return r;
}

std::optional<DownloadRecord> ReadRecord(std::string_view path) {
  const Result<std::string> text = fs::ReadSmallFile(path, kMaxRecord);
  if (!text) return std::nullopt;
  return ParseRecord(*text);
}

Status WriteRecord(std::string_view path, const DownloadRecord& record) {
  // Values are written unescaped: a newline inside an ETag would give ten lines, and ParseRecord
  // would refuse the record.
  for (const std::string* field : {&record.url, &record.file, &record.etag, &record.lastModified}) {
    if (field->find_first_of("\r\n") != std::string::npos) {
      return Fail("download record " + std::string(path) + ": a field holds a line break");
    }
  }
  return fs::WriteFileDurably(path, FormatRecord(record));
}

}  // namespace quorvel::update
