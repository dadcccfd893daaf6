#include "internal/update/release.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "internal/common/ascii.h"
#include "internal/common/utf.h"
#include "internal/https/client.h"
#include "internal/update/download.h"
#include "internal/update/release_document.h"

namespace quorvel::update {
namespace {

// An error answer contributes at most this many decoded bytes to its message.
constexpr std::size_t kErrorBodyLimit = 2048;

std::string apiURL(const Client& client, std::string_view ownerRepo, std::string_view suffix) {
  std::string url(ascii::TrimRight(client.BaseURL, "/"));
  url += "/api/v1/repos/";
  url += ascii::Trim(ownerRepo, "/");
  url += suffix;
  return url;
}

Status doJSON(const Client& client, const std::string& url, ReleaseInfo& out) {
  https::Response response = TRY(https::Get(url, RequestOptions(client)));
  // The body is released with response on every path below.
  if (response.statusCode == 200) {
    out = TRY(ReadReleaseDocument(response));
    return {};
  }
  std::string text;
  std::array<std::byte, 512> chunk{};
  while (text.size() < kErrorBodyLimit) {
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
  options.timeout = client.HTTP ? client.HTTP->Timeout : HTTPClient{}.Timeout;
  return options;
}

Result<ReleaseInfo> LatestRelease(const Client& client, std::string_view ownerRepo) {
  ReleaseInfo info;
  TRY(doJSON(client, apiURL(client, ownerRepo, "/releases/latest"), info));
  return info;
}

Result<DownloadedAsset> DownloadAsset(const Client& client, std::string_view url,
                                      std::string_view dst) {
  Transfer transfer;
  TRY(DownloadAssetOnto(client, url, dst, HeldCopy{}, transfer));
  return DownloadedAsset{.Size = transfer.size, .SHA256 = *transfer.digest};
}

Result<std::string> FetchAsset(const Client& client, std::string_view url, std::size_t limit) {
  https::Response response = TRY(https::Get(url, RequestOptions(client)));
  if (response.statusCode != 200) return Fail("download failed: " + response.status);
  std::string content;
  std::array<std::byte, 4096> buffer{};
  for (;;) {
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
