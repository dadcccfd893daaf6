#include "internal/update/release.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/common/ascii.h"
#include "internal/common/utf.h"
#include "internal/https/client.h"
#include "internal/update/release_document.h"
#include "internal/update/version_order.h"

namespace quorvel::update {
namespace {

// An error answer contributes at most this many decoded bytes to its message.
constexpr std::size_t kErrorBodyLimit = 2048;

std::string APIURL(const Client& client, std::string_view ownerRepo, std::string_view suffix) {
  std::string url(ascii::TrimRight(client.BaseURL, "/"));
  url += "/api/v1/repos/";
  url += ascii::Trim(ownerRepo, "/");
  url += suffix;
  return url;
}

// The 200 answer to a GET of an API URL; any other status is the error "request failed: STATUS:
// TEXT" with the start of the answer's body.
Result<https::Response> APIAnswer(const Client& client, const std::string& url) {
  https::Response response = TRY(https::Get(url, RequestOptions(client)));
  if (response.statusCode == 200) return response;
  std::string text;
  std::array<std::byte, 512> chunk{};
  while (text.size() < kErrorBodyLimit) {
    // The last piece shrinks to what is left: with 2000 bytes collected, only 48 are asked for.
    // The loop condition keeps the subtraction from wrapping.
    std::span<std::byte> room = std::span(chunk).first(
        std::min(chunk.size(), kErrorBodyLimit - text.size()));
    Result<std::size_t> n = https::Read(response, room);
    if (!n || *n == 0) break;  // a failed read ends the text; what came so far is used
    text.append(reinterpret_cast<const char*>(chunk.data()), *n);
  }
  return Fail("request failed: " + response.status + ": " + std::string(TrimUnicodeSpace(text)));
}

}  // namespace

https::ClientOptions RequestOptions(const Client& client) {
  https::ClientOptions options;
  options.timeout = client.HTTP.timeout;
  options.accessToken = client.accessToken;
  options.tokenOrigin = client.BaseURL;
  options.systemProxy = client.systemProxy;
  return options;
}

Result<ReleaseInfo> LatestRelease(const Client& client, std::string_view ownerRepo,
                                  std::span<const std::string> keepAssets) {
  https::Response response = TRY(APIAnswer(client, APIURL(client, ownerRepo, "/releases/latest")));
  // The body is released with response on every path.
  return ReadReleaseDocument(response, keepAssets);
}

// The result points into release.Assets, so it is valid only while that release lives and its
// asset list is unchanged.
const ReleaseAsset* FindAsset(const ReleaseInfo& release, std::string_view name) {
  for (const ReleaseAsset& asset : release.Assets) {
    if (asset.Name == name) {
      return asset.URL.empty() ? nullptr : &asset;
    }
  }
  return nullptr;
}

Result<std::vector<ReleaseInfo>> ReleaseList(const Client& client, std::string_view ownerRepo,
                                              std::span<const std::string> keepAssets) {
  // Not "pre-release=true": Gitea then lists pre-releases only.
  const std::string query = "/releases?draft=false&limit=" + std::to_string(kReleaseListLimit);
  https::Response response = TRY(APIAnswer(client, APIURL(client, ownerRepo, query)));
  // The limit goes to the reader as well as into the query, so a server that ignores the query
  // parameter cannot deliver a longer list.
  return ReadReleaseList(response, kReleaseListLimit, keepAssets);
}

Result<ReleaseInfo> HighestRelease(const Client& client, std::string_view ownerRepo,
                                   std::span<const std::string> keepAssets) {
  std::vector<ReleaseInfo> releases = TRY(ReleaseList(client, ownerRepo, keepAssets));
  if (releases.empty()) return ReleaseInfo{};
  std::vector<std::string_view> tags;
  // One tag is pushed per release, version or not, so an index into tags is also an index into
  // releases. The views borrow from releases, which must stay untouched until the choice is made.
  for (const ReleaseInfo& release : releases) tags.push_back(release.TagName);
  const std::optional<std::size_t> highest = HighestVersion(tags);
  if (!highest) {
    return Fail("none of the " + std::to_string(releases.size()) + " releases of " +
                std::string(ownerRepo) + " listed has a semantic version as its tag");
  }
  return std::move(releases[*highest]);
}

Result<std::string> FetchAsset(const Client& client, std::string_view url, std::size_t limit) {
  https::Response response = TRY(https::Get(url, RequestOptions(client)));
  if (response.statusCode != 200) return Fail("download failed: " + response.status);
  std::string content;
  std::array<std::byte, 4096> buffer{};
  for (;;) {
    // A failed read drops what was collected, so a caller gets the whole content or an error. With
    // a limit of 5000, reads of 4096 and 904 bytes pass, and one byte more fails.
    const std::size_t n = TRY(https::Read(response, buffer));
    if (n == 0) return content;
    // Checked as the bytes arrive, so that an endless answer ends at the limit.
    if (content.size() + n > limit) {
      return Fail("download failed: larger than " + std::to_string(limit) + " bytes");
    }
    content.append(reinterpret_cast<const char*>(buffer.data()), n);
  }
}

}  // namespace quorvel::update
