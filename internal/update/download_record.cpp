#include "internal/update/download_record.h"

#include <cstddef>
#include <vector>

#include "internal/common/ascii.h"
#include "internal/common/record_frame.h"
#include "internal/common/winpath.h"
#include "internal/crypto/sha256.h"
#include "internal/fs/fs.h"

namespace quorvel::update {
namespace {

constexpr std::string_view kFirstLine = "quorvel download record 1";
// A record is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxRecord = 64 * 1024;

// The record's rule for its text fields, kept by the writer and the reader alike: no control
// character (ascii::IsControl). A line break would split its line; any other would be read back
// as a validator that the writer refuses.
bool FieldsHoldNoControl(const DownloadRecord& r) {
  return !ascii::HasControl(r.url) && !ascii::HasControl(r.file) && !ascii::HasControl(r.etag) &&
         !ascii::HasControl(r.lastModified);
}

}  // namespace

std::string FormatDownloadRecord(const DownloadRecord& r) {
  const std::string lines[] = {
      records::Field("url", r.url),
      records::Field("file", r.file),
      records::Field("state", r.whole ? "whole" : "part"),
      records::Field("etag", r.etag),
      records::Field("last-modified", r.lastModified),
      records::Field("size", std::to_string(r.size)),
      records::Field("sha256", r.sha256),
  };
  return records::WriteLines(kFirstLine, lines);
}

std::optional<DownloadRecord> ParseDownloadRecord(std::string_view text) {
  // Every line in its place, and the last one there too: a record cut short anywhere fails.
  constexpr std::string_view kKeys[] = {"url",           "file", "state",  "etag",
                                        "last-modified", "size", "sha256"};
  const std::optional<std::vector<std::string_view>> lines = records::ReadLines(text, kFirstLine);
  if (!lines || lines->size() != std::size(kKeys)) return std::nullopt;
  const std::optional<std::vector<std::string_view>> fields = records::FieldValues(*lines, kKeys);
  if (!fields) return std::nullopt;
  const std::vector<std::string_view>& values = *fields;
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
  if (r.url.empty() || r.file.empty() || !crypto::ParseHex(r.sha256, crypto::HexLetters::Lower) ||
      !FieldsHoldNoControl(r)) {
    return std::nullopt;
  }
  return r;
}

std::optional<DownloadRecord> ReadDownloadRecord(std::string_view path) {
  const Result<std::string> text = fs::ReadSmallFile(path, kMaxRecord);
  if (!text) return std::nullopt;
  return ParseDownloadRecord(*text);
}

Status WriteDownloadRecord(std::string_view path, const DownloadRecord& record) {
  if (!FieldsHoldNoControl(record)) {
    return Fail("download record " + std::string(path) + ": a field holds a control character");
  }
  return fs::WriteFileDurably(path, FormatDownloadRecord(record));
}

}  // namespace quorvel::update
