// The release service client: the latest-release query and the asset download over HTTPS.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/common/error.h"
#include "internal/crypto/sha256.h"
#include "internal/https/client.h"

namespace quorvel::update {

struct ReleaseAsset {
  std::string Name;
  std::string URL;
  std::string Digest;  // "sha256:" and 64 hexadecimal digits where the server says; else empty
};

struct ReleaseInfo {
  std::string TagName;
  std::vector<ReleaseAsset> Assets;
};

// Settings of an HTTP client supplied by a caller instead of the default one.
struct HTTPClient {
  std::chrono::nanoseconds Timeout{std::chrono::seconds(30)};
};

struct Client {
  std::string BaseURL;
  std::shared_ptr<const HTTPClient> HTTP;  // optional; not owned by the Client alone
};

// GETs BASE/api/v1/repos/OWNER/REPO/releases/latest and decodes tag and assets.
[[nodiscard]] Result<ReleaseInfo> LatestRelease(const Client& client, std::string_view ownerRepo);

// What DownloadAsset wrote: the number of bytes and their SHA-256, computed as they streamed
// into the file.
struct DownloadedAsset {
  std::uint64_t Size = 0;
  crypto::Digest SHA256{};
};

// Stores the asset at url in dst (created or truncated once a 200 head has arrived) and returns
// the size and SHA-256 of what it stored. After a failed transfer dst keeps the bytes written so
// far.
[[nodiscard]] Result<DownloadedAsset> DownloadAsset(const Client& client, std::string_view url,
                                                    std::string_view dst);

// GETs the asset at url into memory, as DownloadAsset does but with no file: at most limit bytes,
// more is an error ("download failed: larger than LIMIT bytes").
[[nodiscard]] Result<std::string> FetchAsset(const Client& client, std::string_view url,
                                             std::size_t limit);

// The settings of the HTTP client for one request of this client: the caller's, or the default
// client's 30-second limit.
[[nodiscard]] https::ClientOptions RequestOptions(const Client& client);

}  // namespace quorvel::update
