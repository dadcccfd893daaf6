#include "internal/update/highest_version.h"

#include <cstddef>
#include <vector>

#include "internal/common/ascii.h"
#include "internal/common/record_frame.h"
#include "internal/common/text.h"
#include "internal/common/winpath.h"
#include "internal/fs/fs.h"
#include "internal/update/version_order.h"

namespace quorvel::update {
namespace {

constexpr std::string_view kFirstLine = "quorvel highest version 1";
// A tag is a short git ref name; anything longer is no record of ours.
constexpr std::size_t kMaxRecord = 1024;

// The record's rule for its one field, kept by the writer and the reader alike.
bool IsRecordTag(std::string_view tag) {
  return !ascii::HasControl(tag) && ParseVersion(tag).has_value();
}

}  // namespace

Result<std::string> FormatHighestVersion(std::string_view tag) {
  if (!IsRecordTag(tag)) return Fail("release tag " + GoQuote(tag) + " is not a semantic version");
  // No last line "end" in this format: the tag's own line break shows the record whole.
  const std::string lines[] = {std::string(tag)};
  const std::string text = records::WriteLines(kFirstLine, lines, records::Ending::LineBreak);
  if (text.size() > kMaxRecord) {
    return Fail("release tag " + GoQuote(tag) + " is too long for the highest-version record");
  }
  return text;
}

std::optional<std::string> ParseHighestVersion(std::string_view text) {
  // The first line, the tag and its line break: a record cut anywhere is none.
  if (text.size() > kMaxRecord) return std::nullopt;
  const std::optional<std::vector<std::string_view>> lines =
      records::ReadLines(text, kFirstLine, records::Ending::LineBreak);
  if (!lines || lines->size() != 1 || !IsRecordTag(lines->front())) return std::nullopt;
  return std::string(lines->front());
}

std::optional<std::string> ReadHighestVersion(std::string_view path) {
  const Result<std::string> text = fs::ReadSmallFile(path, kMaxRecord);
  if (!text) return std::nullopt;
  return ParseHighestVersion(*text);
}

Status CheckNotBelowHighest(std::string_view path, std::string_view tag) {
  const std::optional<SemanticVersion> offered = ParseVersion(tag);
  if (!offered) return Fail("release tag " + GoQuote(tag) + " is not a semantic version");
  const std::optional<std::string> highest = ReadHighestVersion(path);
  // Strictly below: an equal version passes and can be installed again.
  if (highest && CompareVersions(*offered, *ParseVersion(*highest)) < 0) {
    return Fail("release " + std::string(tag) + " is older than " + *highest +
                ", the highest version installed here");
  }
  return {};
}

Status RaiseHighestVersion(std::string_view path, std::string_view tag) {
  const std::string text = TRY(FormatHighestVersion(tag));
  if (const std::optional<std::string> highest = ReadHighestVersion(path);
      highest && CompareVersions(*ParseVersion(tag), *ParseVersion(*highest)) <= 0) {
    return {};
  }
  return fs::WriteFileDurably(path, text);
}

}  // namespace quorvel::update
