/*
 * Ranks release tags by splitting them into text fields and comparing those, without ever
 * converting a number to an integer. ParseVersion does the checking: what it returns has three
 * core numbers without leading zeros and no empty identifier, and CompareVersions relies on that
 * without testing it again. IsUpdate parses both texts and turns their rank into yes, no or an
 * error, and GoesOn chooses which installed text to hand it. HighestVersion applies the same
 * parsing and comparison along a list. The functions share no state.
 */
#include "internal/update/version_order.h"

#include <algorithm>
#include <cstddef>

#include "internal/common/text.h"

namespace quorvel::update {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsIdentifierChar(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// True for empty text as well, so IsNumber tests for that first; Identifiers yields no empty part.
bool IsNumeric(std::string_view text) { return std::ranges::all_of(text, IsDigit); }

// A numeric identifier: digits, and no leading zero unless it is "0".
bool IsNumber(std::string_view text) {
  return !text.empty() && IsNumeric(text) && (text.size() == 1 || text[0] != '0');
}

// The dot-separated identifiers of text, each non-empty and of [0-9A-Za-z-]; nothing otherwise.
std::optional<std::vector<std::string>> Identifiers(std::string_view text) {
  std::vector<std::string> parts;
  for (;;) {
    // Without a dot, dot is npos and substr takes the whole rest as the last part. "1." leaves an
    // empty part after its dot and is refused.
    const std::size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    if (part.empty() || !std::ranges::all_of(part, IsIdentifierChar)) return std::nullopt;
    parts.emplace_back(part);
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

// Numbers without leading zeros: the longer is the larger, and of equal length the digits decide.
std::strong_ordering CompareNumbers(std::string_view a, std::string_view b) {
  // This puts "10" above "9", which a plain text comparison would reverse.
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

std::strong_ordering CompareIdentifiers(std::string_view a, std::string_view b) {
  const bool aNumber = IsNumeric(a);
  const bool bNumber = IsNumeric(b);
  if (aNumber && bNumber) return CompareNumbers(a, b);
  if (aNumber != bNumber) return aNumber ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<SemanticVersion> ParseVersion(std::string_view tag) {
  if (tag.starts_with('v')) tag.remove_prefix(1);
  SemanticVersion version;
  // The build is cut off first because it may hold dashes: in "1.0.0+a-b" the dash would otherwise
  // be taken for the start of a pre-release.
  if (const std::size_t plus = tag.find('+'); plus != std::string_view::npos) {
    const std::string_view build = tag.substr(plus + 1);
    if (!Identifiers(build)) return std::nullopt;
    version.build = build;
    tag = tag.substr(0, plus);
  }
  if (const std::size_t dash = tag.find('-'); dash != std::string_view::npos) {
    std::optional<std::vector<std::string>> prerelease = Identifiers(tag.substr(dash + 1));
    if (!prerelease) return std::nullopt;
    for (const std::string& part : *prerelease) {
      // Only all-digit identifiers are refused for a leading zero: "-01" fails and "-01a" passes,
      // as does the build "+001", which skips this check.
      if (IsNumeric(part) && !IsNumber(part)) return std::nullopt;
    }
    version.prerelease = std::move(*prerelease);
    tag = tag.substr(0, dash);
  }
  std::optional<std::vector<std::string>> core = Identifiers(tag);
  if (!core || core->size() != 3 || !std::ranges::all_of(*core, IsNumber)) return std::nullopt;
  version.major = (*core)[0];
  version.minor = (*core)[1];
  version.patch = (*core)[2];
  return version;
}

std::strong_ordering CompareVersions(const SemanticVersion& a, const SemanticVersion& b) {
  for (auto part : {&SemanticVersion::major, &SemanticVersion::minor, &SemanticVersion::patch}) {
    if (const auto order = CompareNumbers(a.*part, b.*part); order != 0) return order;
  }
  // At least one of the two is empty here, so equal sizes mean that both are.
  if (a.prerelease.empty() || b.prerelease.empty()) {
    return b.prerelease.size() == a.prerelease.size() ? std::strong_ordering::equal
           : a.prerelease.empty()                     ? std::strong_ordering::greater
                                                      : std::strong_ordering::less;
  }
  const std::size_t common = std::min(a.prerelease.size(), b.prerelease.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (const auto order = CompareIdentifiers(a.prerelease[i], b.prerelease[i]); order != 0) {
      return order;
    }
  }
  // All shared identifiers are equal at this point, so "alpha" with one ranks below "alpha.1" with
  // two.
  return a.prerelease.size() <=> b.prerelease.size();
}

Result<bool> IsUpdate(VersionOrder order, std::string_view installed, std::string_view tag) {
  if (order == VersionOrder::Any) return tag != installed;
  // The tag is parsed first, so when neither text is a version the error names the tag.
  const std::optional<SemanticVersion> offered = ParseVersion(tag);
  if (!offered) return Fail("release tag " + GoQuote(tag) + " is not a semantic version");
  const std::optional<SemanticVersion> held = ParseVersion(installed);
  if (!held) {
    return Fail("the installed version " + GoQuote(installed) + " is not a semantic version");
  }
  const std::strong_ordering rank = CompareVersions(*offered, *held);
  if (rank < 0) {
    return Fail("release " + std::string(tag) + " is older than the installed " +
                std::string(installed));
  }
  return rank > 0;
}

Result<bool> GoesOn(VersionOrder order, std::string_view label, const std::string* recorded,
                    std::string_view tag) {
  if (order == VersionOrder::Any) return tag != label;
  // This has to come before IsUpdate, which would answer false for an equal version and fail for a
  // tag that is none.
  if (recorded != nullptr && tag == *recorded) return true;
  const bool recordIsVersion = recorded != nullptr && ParseVersion(*recorded).has_value();
  return IsUpdate(order, recordIsVersion ? std::string_view(*recorded) : label, tag);
}

std::optional<std::size_t> HighestVersion(std::span<const std::string_view> tags) {
  std::optional<std::size_t> best;
  std::optional<SemanticVersion> bestVersion;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    std::optional<SemanticVersion> version = ParseVersion(tags[i]);
    // Strictly above, so for "v1.0.0" followed by "1.0.0+b" index 0 stays.
    if (version && (!bestVersion || CompareVersions(*version, *bestVersion) > 0)) {
      best = i;
      bestVersion = std::move(version);
    }
  }
  return best;
}

}  // namespace quorvel::update
