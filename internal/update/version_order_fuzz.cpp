// libFuzzer target: release tags read as semantic versions, and the statement that names a tag.
// A tag is accepted exactly when it is the canonical spelling of what it is read as (with or
// without its "v"); the order is a total order on what is read (equal to itself, the same both
// ways round, build metadata ignored); a statement reads back into the tag and asset it was made
// from, so no two differ only in where their fields end.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/update/release_check.h"
#include "internal/update/version_order.h"

namespace {

using quorvel::update::SemanticVersion;

std::string Canonical(const SemanticVersion& v) {
  std::string text = v.major + "." + v.minor + "." + v.patch;
  for (std::size_t i = 0; i < v.prerelease.size(); ++i) {
    text += i == 0 ? '-' : '.';
    text += v.prerelease[i];
  }
  if (!v.build.empty()) {
    text += '+';
    text += v.build;
  }
  return text;
}

void CheckOne(std::string_view tag) {
  const auto version = quorvel::update::ParseVersion(tag);
  if (!version) return;
  const std::string canonical = Canonical(*version);
  if (tag != canonical && tag != "v" + canonical) std::abort();
  if (quorvel::update::CompareVersions(*version, *version) != 0) std::abort();
  SemanticVersion bare = *version;
  bare.build.clear();
  if (quorvel::update::CompareVersions(*version, bare) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t split = std::min<std::size_t>(data[0], bytes.size());
  const std::string_view a = bytes.substr(0, split);
  const std::string_view b = bytes.substr(split);
  CheckOne(a);
  CheckOne(b);
  const auto va = quorvel::update::ParseVersion(a);
  const auto vb = quorvel::update::ParseVersion(b);
  if (va && vb) {
    const auto there = quorvel::update::CompareVersions(*va, *vb);
    const auto back = quorvel::update::CompareVersions(*vb, *va);
    if ((there < 0) != (back > 0) || (there == 0) != (back == 0)) std::abort();
  }

  const quorvel::crypto::Digest digest{};
  const quorvel::Result<std::string> statement = quorvel::update::ReleaseStatement(a, b, digest);
  bool control = false;
  for (const char c : bytes) control = control || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  if (statement.has_value() == control) std::abort();
  if (statement) {
    const std::string head = "quorvel release statement 1\ntag ";
    const std::string_view text = *statement;
    if (!text.starts_with(head)) std::abort();
    const std::string_view rest = text.substr(head.size());
    const std::size_t end = rest.find('\n');
    if (rest.substr(0, end) != a) std::abort();
    const std::string_view after = rest.substr(end + 1);
    if (!after.starts_with("asset ") || after.substr(6, after.find('\n') - 6) != b) std::abort();
  }
  return 0;
}
