// The release service client: the latest-release query and the asset download over HTTPS.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/common/error.h"
#include "internal/crypto/sha256.h"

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

// What dst already holds from an earlier start, checked against the record the caller keeps.
struct HeldCopy {
  enum class Kind { None, Whole, Part };
  Kind kind = Kind::None;
  std::string etag;          // strong ETag (with its quotes), or empty
  std::string lastModified;  // Whole without an ETag: the Last-Modified to send
  std::uint64_t size = 0;    // bytes of dst that it covers: all of them
  std::optional<crypto::Digest> digest;  // Whole: SHA-256 of dst
  std::optional<crypto::SHA256> hash;    // Part: a running SHA-256 over dst's bytes so far
};

// What a download left in dst; filled as the exchange goes, so it also tells after a failure.
struct Transfer {
  bool notModified = false;  // a 304 to a conditional request: dst kept as it was
  bool resumed = false;      // a 206 to a range request: the rest appended to dst
  std::string etag;          // the final response's ETag when it is strong
  std::string lastModified;  // the final response's Last-Modified
  // The body went into dst unencoded from a response with a strong ETag, every byte written
  // is in size and digest: a body cut short may be resumed from there.
  bool resumable = false;
  // The validators would show a later change of the file: it has no Last-Modified (an ETag that
  // is not made from a time), or one at least a second before the response's Date. A file
  // changed again within the second of its Last-Modified could otherwise keep its validators
  // (servers that make the ETag from the modification time in seconds and the size).
  bool settled = false;
  std::uint64_t size = 0;                // bytes in dst
  std::optional<crypto::Digest> digest;  // SHA-256 of those bytes, once the body has ended
};

// DownloadAsset building on held. Whole: the request carries If-None-Match (or
// If-Modified-Since) on every hop, and a 304 keeps dst as the result. Part: it carries
// "Range: bytes=SIZE-" and If-Range; a 206 whose Content-Range starts at SIZE and runs to the end
// is appended, any other 206 is refused as a failed download and dst is left alone. A 200 always
// replaces dst. Every other answer is a failure as in DownloadAsset.
[[nodiscard]] Status DownloadAssetOnto(const Client& client, std::string_view url,
                                       std::string_view dst, HeldCopy held, Transfer& transfer);

// Whether an ETag value is strong: a quoted string without the "W/" of a weak one.
[[nodiscard]] bool IsStrongETag(std::string_view etag);

}  // namespace quorvel::update
