/*
 * Keeps a one-tag text record that acts as a floor for versions: checking compares an offered tag
 * with it, and raising rewrites it only for a higher one. Both read it through the same strict
 * parser, so a missing or damaged record counts as no floor instead of an error. Raising reads and
 * then writes without taking a lock here.
 */
#include "internal/update/highest_version.h"

#include <cstddef>

#include "internal/common/text.h"
#include "internal/common/winpath.h"
#include "internal/fs/fs.h"
#include "internal/update/version_order.h"

namespace quorvel::update {
namespace {

constexpr std::string_view kFirstLine = "quorvel highest version 1\n";
// A tag is a short git ref name; anything longer is no record of ours.
constexpr std::size_t kMaxRecord = 1024;

}  // namespace

std::string HighestVersionPath(std::string_view installDir) {
  return winpath::Join({installDir, "update", ".highest"});
}

std::optional<std::string> ReadHighestVersion(std::string_view path) {
  const Result<std::string> text = fs::ReadSmallFile(path, kMaxRecord);
  // The first line, the tag and its line break: a record cut anywhere is none.
  if (!text || !text->starts_with(kFirstLine) || !text->ends_with('\n')) return std::nullopt;
  // For a tag of v2.0.0 the file has 33 bytes, 26 of them the first line, so 33 - 26 - 1 = 6
  // characters remain.
  std::string tag = text->substr(kFirstLine.size(), text->size() - kFirstLine.size() - 1);
  // The other functions dereference ParseVersion of the returned tag unchecked, so nothing
  // unparsable may get past here.
  if (!ParseVersion(tag)) return std::nullopt;
  return tag;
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
  const std::optional<SemanticVersion> version = ParseVersion(tag);
  if (!version) return Fail("release tag " + GoQuote(tag) + " is not a semantic version");
  // An equal version leaves the file untouched, so the tag recorded first keeps its spelling.
  if (const std::optional<std::string> highest = ReadHighestVersion(path);
      highest && CompareVersions(*version, *ParseVersion(*highest)) <= 0) {
    return {};
  }
  return fs::WriteFileDurably(path, std::string(kFirstLine) + std::string(tag) + "\n");
}

}  // namespace quorvel::update
