#include "internal/update/highest_version.h"

#include <cstddef>

#include "internal/common/ascii.h"
#include "internal/common/text.h"
#include "internal/common/winpath.h"
#include "internal/fs/fs.h"
#include "internal/update/version_order.h"

namespace quorvel::update {
namespace {

constexpr std::string_view kFirstLine = "quorvel highest version 1\n";
// A tag is a short git ref name; anything longer is no record of ours.
constexpr std::size_t kMaxRecord = 1024;

// The record's rule for its one field, kept by the writer and the reader alike.
bool IsRecordTag(std::string_view tag) {
  return !ascii::HasControl(tag) && ParseVersion(tag).has_value();
}

}  // namespace

std::string HighestVersionPath(std::string_view installDir) {
  return winpath::Join({installDir, "update", ".highest"});
}

Result<std::string> FormatHighestVersion(std::string_view tag) {
  if (!IsRecordTag(tag)) return Fail("release tag " + GoQuote(tag) + " is not a semantic version");
  std::string text(kFirstLine);
  text.append(tag).append("\n");
  if (text.size() > kMaxRecord) {
    return Fail("release tag " + GoQuote(tag) + " is too long for the highest-version record");
  }
  return text;
}

std::optional<std::string> ParseHighestVersion(std::string_view text) {
  // The first line, the tag and its line break: a record cut anywhere is none.
  if (text.size() > kMaxRecord || !text.starts_with(kFirstLine) || !text.ends_with('\n')) {
    return std::nullopt;
  }
  std::string tag(text.substr(kFirstLine.size(), text.size() - kFirstLine.size() - 1));
  if (!IsRecordTag(tag)) return std::nullopt;
  return tag;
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
