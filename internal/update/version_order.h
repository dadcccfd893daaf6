// The order of releases: which release tag counts as newer than what is installed, by the rules of
// semantic versions (SemVer 2.0.0) or by any difference at all.
#pragma once

#include <compare>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/common/error.h"

namespace quorvel::update {

// How a start decides that a release tag is an update (build setting QUORVEL_VERSION_ORDER).
enum class VersionOrder {
  Any,     // any tag that differs from the installed one, byte for byte
  SemVer,  // only a semantic version above the installed one
};

// A tag read as a semantic version. The numbers keep their digits (never with a leading zero), so
// that numbers of any length compare without overflow.
struct SemanticVersion {
  std::string major, minor, patch;
  std::vector<std::string> prerelease;  // the dot-separated identifiers after "-"; empty: none
  std::string build;                    // after "+"; it takes no part in the order
};

// The version a tag names: "MAJOR.MINOR.PATCH", then "-PRERELEASE" and "+BUILD" where present, by
// the grammar of SemVer 2.0.0, with one optional leading lower-case "v". Nothing for any other
// text (a capital "V", blanks, a leading zero, an empty identifier, "1.2").
[[nodiscard]] std::optional<SemanticVersion> ParseVersion(std::string_view tag);

// SemVer 2.0.0 precedence: the numbers in turn, then a version without pre-release above one with
// it, then the pre-release identifiers in turn (numeric ones as numbers and below alphanumeric
// ones, which compare as ASCII text; more identifiers above fewer). Build metadata is ignored.
[[nodiscard]] std::strong_ordering CompareVersions(const SemanticVersion& a,
                                                   const SemanticVersion& b);

// Whether the release tag is to be installed over the installed version (a tag, or the
// launcher's label). Any: whenever the two differ. SemVer: only when the tag's version is above
// the installed one; false for an equal version (also one that differs in its build metadata or
// its "v"); the error "release tag TAG is not a semantic version" for a tag that is none, and
// "release TAG is older than the installed INSTALLED" for a lower version. An installed version
// that is none is an error too.
[[nodiscard]] Result<bool> IsUpdate(VersionOrder order, std::string_view installed,
                                    std::string_view tag);

// Whether a start goes on with the release tag, whose version the caller has not compared yet.
// Any: when the tag differs from the label. SemVer: a tag equal byte for byte to the tag of the
// installed-release record (recorded; null without a record) goes on, so that the install is
// looked at as any other; otherwise IsUpdate against the installed version, which is the recorded
// tag when that is a semantic version, else the label.
[[nodiscard]] Result<bool> GoesOn(VersionOrder order, std::string_view label,
                                  const std::string* recorded, std::string_view tag);

// The position in tags of the highest semantic version; tags that are none are passed over, and
// of equal versions the first is taken. Nothing when no tag is a version.
[[nodiscard]] std::optional<std::size_t> HighestVersion(std::span<const std::string_view> tags);

}  // namespace quorvel::update
