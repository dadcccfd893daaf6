// The release service client: its settings, the release queries and the small fetches over HTTPS
// (a signature asset). The resumable download of an archive builds on it (download.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/common/error.h"
#include "internal/https/client.h"

namespace quorvel::update {

struct ReleaseAsset {
  std::string Name;
  std::string URL;
  std::string digest;  // "sha256:" and 64 hexadecimal digits where the server says; else empty
};

struct ReleaseInfo {
  std::string TagName;
  std::vector<ReleaseAsset> Assets;
};

// Settings of the HTTP client that every request of a Client uses.
struct HTTPClient {
  // Each request's limit, from its start until its body has been read to the end, redirects
  // included (https::ClientOptions::timeout).
  std::chrono::nanoseconds timeout{std::chrono::seconds(30)};
};

struct Client {
  std::string BaseURL;
  HTTPClient HTTP;  // the default: 30 seconds for each request
  // An access token for a private server, sent only to BaseURL's origin (https::ClientOptions);
  // empty: none.
  std::string accessToken;
  // Whether the system's proxy settings apply where no proxy variable is set.
  bool systemProxy = false;
};

// GETs BASE/api/v1/repos/OWNER/REPO/releases/latest and decodes tag and assets: every asset, or
// with keepAssets only the first asset of each of those names (see ReadReleaseDocument).
[[nodiscard]] Result<ReleaseInfo> LatestRelease(const Client& client, std::string_view ownerRepo,
                                                std::span<const std::string> keepAssets = {});

// The first asset of that name in the release record's order, when it has a download URL; a later
// asset of the same name is never considered. Null otherwise.
[[nodiscard]] const ReleaseAsset* FindAsset(const ReleaseInfo& release, std::string_view name);

// The releases that one page of the release list holds, at most.
inline constexpr std::size_t kReleaseListLimit = 50;

// GETs BASE/api/v1/repos/OWNER/REPO/releases?draft=false&limit=50, the first page of the
// repository's releases (Gitea lists them newest first, pre-releases included), and decodes each
// one's tag and assets (with keepAssets as in LatestRelease), in the server's order. The answer is
// bounded as the latest release's (ReadReleaseList), and a page of more than 50 releases fails.
[[nodiscard]] Result<std::vector<ReleaseInfo>> ReleaseList(
    const Client& client, std::string_view ownerRepo, std::span<const std::string> keepAssets = {});

// The release of that page with the highest semantic version as its tag, pre-release or not;
// tags that are no version are passed over. An empty page gives a record with an empty tag; a
// page without any version fails ("none of the N releases of OWNER/REPO listed has a semantic
// version as its tag").
[[nodiscard]] Result<ReleaseInfo> HighestRelease(const Client& client, std::string_view ownerRepo,
                                                 std::span<const std::string> keepAssets = {});

// GETs the asset at url into memory: at most limit bytes, more is an error ("download failed:
// larger than LIMIT bytes"), and so is any answer but 200 ("download failed: STATUS").
[[nodiscard]] Result<std::string> FetchAsset(const Client& client, std::string_view url,
                                             std::size_t limit);

// The settings of the HTTP client for one request of this client: its time limit, the access
// token for BaseURL's origin, the system proxy choice.
[[nodiscard]] https::ClientOptions RequestOptions(const Client& client);

}  // namespace quorvel::update
