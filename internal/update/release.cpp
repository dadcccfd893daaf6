#include "internal/update/release.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "internal/common/ascii.h"
#include "internal/common/utf.h"
#include "internal/fs/fs.h"
#include "internal/https/client.h"
#include "internal/update/release_document.h"

namespace quorvel::update {
namespace {

// An error answer contributes at most this many decoded bytes to its message.
constexpr std::size_t kErrorBodyLimit = 2048;
// The asset goes from the response to the file in chunks of this size.
constexpr std::size_t kCopyChunk = 32 * 1024;

// The settings of the HTTP client for one request: the caller's, or the default client's
// 30-second limit.
https::ClientOptions httpClient(const Client& client) {
  https::ClientOptions options;
  options.timeout = client.HTTP ? client.HTTP->Timeout : HTTPClient{}.Timeout;
  return options;
}

std::string apiURL(const Client& client, std::string_view ownerRepo, std::string_view suffix) {
  std::string url(ascii::TrimRight(client.BaseURL, "/"));
  url += "/api/v1/repos/";
  url += ascii::Trim(ownerRepo, "/");
  url += suffix;
  return url;
}

bool IsUnicodeSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// White space removed at both ends; the text may end in a cut UTF-8 sequence, which stays.
std::string_view TrimUnicodeSpace(std::string_view text) {
  for (;;) {
    if (text.empty()) return text;
    const Utf8Step d = DecodeUtf8(text);
    if (!d.wellFormed || !IsUnicodeSpace(d.codePoint)) break;
    text.remove_prefix(d.length);
  }
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    const Utf8Step d = DecodeUtf8(text.substr(start));
    if (!d.wellFormed || d.length != text.size() - start || !IsUnicodeSpace(d.codePoint)) break;
    text.remove_suffix(d.length);
  }
  return text;
}

Status doJSON(const Client& client, const std::string& url, ReleaseInfo& out) {
  https::Response response = TRY(https::Get(url, httpClient(client)));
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

Result<ReleaseInfo> LatestRelease(const Client& client, std::string_view ownerRepo) {
  ReleaseInfo info;
  TRY(doJSON(client, apiURL(client, ownerRepo, "/releases/latest"), info));
  return info;
}

Result<DownloadedAsset> DownloadAsset(const Client& client, std::string_view url,
                                      std::string_view dst) {
  https::Response response = TRY(https::Get(url, httpClient(client)));
  if (response.statusCode != 200) return Fail("download failed: " + response.status);
  // Set up before dst is touched, so that a platform without SHA-256 writes nothing.
  crypto::SHA256 hash = TRY(crypto::NewSHA256());
  fs::File file = TRY(fs::Create(dst));
  DownloadedAsset stored;
  std::array<std::byte, kCopyChunk> buffer{};
  for (;;) {
    std::size_t n = TRY(https::Read(response, buffer));
    if (n == 0) break;
    const std::span<const std::byte> piece = std::span<const std::byte>(buffer).first(n);
    // A failed copy leaves the bytes written so far in dst. The hash sees exactly the bytes
    // that reached the file, so the digest is the file's without reading it back.
    TRY(fs::WriteAll(file, piece));
    TRY(crypto::Update(hash, piece));
    stored.Size += n;
  }
  stored.SHA256 = TRY(crypto::Finish(hash));
  return stored;
}

Result<std::string> FetchAsset(const Client& client, std::string_view url, std::size_t limit) {
  https::Response response = TRY(https::Get(url, httpClient(client)));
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
