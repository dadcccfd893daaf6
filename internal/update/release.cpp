#include "internal/update/release.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "internal/common/ascii.h"
#include "internal/common/utf.h"
#include "internal/common/winpath.h"
#include "internal/fs/fs.h"
#include "internal/https/client.h"
#include "internal/https/http_date.h"
#include "internal/progress/progress.h"
#include "internal/update/disk_reserve.h"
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

const std::string* HeaderValue(const https::Response& response, std::string_view name) {
  for (const https::Header& header : response.headers) {
    if (ascii::EqualFold(header.name, name)) {
      return &header.value;
    }
  }
  return nullptr;
}

// A number in a header value, blanks around it allowed.
std::optional<std::uint64_t> ParseNumber(std::string_view text) {
  return ascii::ParseDecimal(ascii::Trim(text));
}

std::optional<std::uint64_t> ContentLength(const https::Response& response) {
  const std::string* length = HeaderValue(response, "Content-Length");
  return length ? ParseNumber(*length) : std::nullopt;
}

// "Content-Range: bytes FIRST-LAST/TOTAL"; a total of "*" is not enough to resume by.
struct ContentRange {
  std::uint64_t first = 0, last = 0, total = 0;
};
std::optional<ContentRange> ParseContentRange(const https::Response& response) {
  const std::string* value = HeaderValue(response, "Content-Range");
  if (!value || !value->starts_with("bytes ")) return std::nullopt;
  const std::string_view text = std::string_view(*value).substr(6);
  const std::size_t dash = text.find('-');
  const std::size_t slash = text.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return std::nullopt;
  }
  const auto first = ParseNumber(text.substr(0, dash));
  const auto last = ParseNumber(text.substr(dash + 1, slash - dash - 1));
  const auto total = ParseNumber(text.substr(slash + 1));
  if (!first || !last || !total || *last < *first || *last >= *total) return std::nullopt;
  return ContentRange{*first, *last, *total};
}

}  // namespace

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

bool IsStrongETag(std::string_view etag) {
  return etag.size() >= 2 && etag.front() == '"' && etag.back() == '"';
}

Status DownloadAssetOnto(const Client& client, std::string_view url, std::string_view dst,
                         HeldCopy held, Transfer& transfer) {
  transfer = Transfer{};
  https::ClientOptions options = httpClient(client);
  if (held.kind == HeldCopy::Kind::Whole) {
    if (!held.etag.empty()) {
      options.headers.push_back({"If-None-Match", held.etag});
    } else {
      options.headers.push_back({"If-Modified-Since", held.lastModified});
    }
  } else if (held.kind == HeldCopy::Kind::Part) {
    options.headers.push_back({"Range", "bytes=" + std::to_string(held.size) + "-"});
    options.headers.push_back({"If-Range", held.etag});
  }
  https::Response response = TRY(https::Get(url, options));

  if (const std::string* etag = HeaderValue(response, "ETag"); etag && IsStrongETag(*etag)) {
    transfer.etag = *etag;
  }
  if (const std::string* date = HeaderValue(response, "Last-Modified")) {
    transfer.lastModified = *date;
  }
  if (transfer.lastModified.empty()) {
    transfer.settled = true;
  } else if (const std::string* now = HeaderValue(response, "Date")) {
    const auto modified = https::ParseHTTPDate(ascii::Trim(transfer.lastModified));
    const auto sent = https::ParseHTTPDate(ascii::Trim(*now));
    transfer.settled = modified && sent && *sent - *modified >= 1;
  }
  std::optional<std::uint64_t> total = ContentLength(response);

  fs::File file;
  crypto::SHA256 hash;
  if (response.statusCode == 304 && held.kind == HeldCopy::Kind::Whole) {
    transfer.notModified = true;
    // The validators matched those of a record, which is kept only for a settled file.
    transfer.settled = true;
    transfer.size = held.size;
    transfer.digest = held.digest;
    // A 304 may leave out the validators; the ones sent still describe the file.
    if (transfer.etag.empty()) transfer.etag = held.etag;
    if (transfer.lastModified.empty()) transfer.lastModified = held.lastModified;
    return {};
  }
  if (response.statusCode == 206 && held.kind == HeldCopy::Kind::Part && held.hash) {
    // Only the rest of the same file, to its end, may be appended; anything else would leave a
    // mix of two files behind.
    const std::optional<ContentRange> range = ParseContentRange(response);
    if (response.gzip || !range || range->first != held.size ||
        range->last + 1 != range->total) {
      return Fail("download failed: " + response.status);
    }
    file = TRY(fs::OpenAppend(dst));
    if (TRY(fs::Size(file)) != held.size) return Fail("download failed: " + response.status);
    transfer.resumed = true;
    transfer.size = held.size;
    // The server sent the rest because If-Range matched: the held ETag is this file's.
    if (transfer.etag.empty()) transfer.etag = held.etag;
    hash = std::move(*held.hash);
    total = range->total;
  } else if (response.statusCode == 200) {
    // Set up before dst is touched, so that a platform without SHA-256 writes nothing.
    hash = TRY(crypto::NewSHA256());
    file = TRY(fs::Create(dst));
    if (response.gzip) total.reset();
  } else {
    return Fail("download failed: " + response.status);
  }
  transfer.resumable = !transfer.etag.empty() && !response.gzip;

  const std::string_view name = winpath::Base(dst);
  progress::Line line = progress::Begin(name, total, transfer.size);
  struct ClearLine {
    progress::Line& line;
    ~ClearLine() { progress::End(line); }
  } clear{line};
  // However much the server sends (a gzip-encoded answer unpacks without a bound of its own).
  fs::SpaceWatch space{.dir = winpath::Dir(dst), .reserve = kDiskReserve};
  std::array<std::byte, kCopyChunk> buffer{};
  for (;;) {
    Result<std::size_t> n = https::Read(response, buffer);
    if (!n) {
      // What was written so far is whole and counted: it can be the start of a later resume.
      Result<crypto::Digest> sofar = crypto::Finish(hash);
      if (sofar) transfer.digest = *sofar;
      return std::unexpected(n.error());
    }
    if (*n == 0) break;
    const auto piece = std::span<const std::byte>(buffer).first(*n);
    // A failed copy leaves the bytes written so far in dst; how many is not known here, so such
    // a file is never resumed. The hash sees exactly the bytes that reached the file, so the
    // digest is the file's without reading it back.
    if (auto room = fs::ReserveSpace(space, dst, *n); !room) {
      transfer.resumable = false;
      return room;
    }
    if (auto written = fs::WriteAll(file, piece); !written) {
      transfer.resumable = false;
      return written;
    }
    if (auto hashed = crypto::Update(hash, piece); !hashed) {
      transfer.resumable = false;
      return hashed;
    }
    transfer.size += *n;
    progress::Advance(line, transfer.size);
  }
  transfer.digest = TRY(crypto::Finish(hash));
  return {};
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
