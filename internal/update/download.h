// The resumable download of a release archive into its staging file: what the file already
// holds from an earlier start (by the download record, download_record.h), the conditional or
// range request built on it, and the record written for the next start.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/common/error.h"
#include "internal/crypto/sha256.h"
#include "internal/update/release.h"

namespace quorvel::update {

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

// Stores the asset at url in dst, building on held; transfer tells what dst holds, after a
// failure too. Nothing held: a 200 creates or truncates dst once its head has arrived. Whole: the
// request carries If-None-Match (or If-Modified-Since) on every hop, and a 304 keeps dst as the
// result. Part: it carries "Range: bytes=SIZE-" and If-Range; a 206 whose Content-Range starts at
// SIZE and runs to the end is appended (dst cut to SIZE first), any other 206 is refused as a
// failed download and dst is left alone. A 304 or 206 whose validator is not the one sent (a 206
// without an ETag too) is no answer for held: the whole file is asked for once more, without
// held. A 200 always replaces dst. Every other answer fails with "download failed: STATUS" before
// dst is touched. After a failed transfer dst keeps the bytes written so far. With a recordPath,
// the part of a body that can be resumed is recorded there while it arrives (durably, every
// 4 MiB at most once a second), and that record is removed once the body has ended.
[[nodiscard]] Status DownloadAssetOnto(const Client& client, std::string_view url,
                                       std::string_view dst, HeldCopy held, Transfer& transfer,
                                       std::string_view recordPath = {});

// What the staging file zipPath holds that a download of url may build on, by the record at
// recordPath: the same URL into the same file, and a file of the recorded size and SHA-256. The
// record is removed first, whatever comes of it, so that a download or an unpacking that fails
// from here on leaves none behind: an archive that any check refused is never taken again
// through a 304. Without a usable record (missing, torn, another URL or file, a file changed
// since) the result is Kind::None: the download starts from nothing.
[[nodiscard]] HeldCopy HeldFromRecord(const std::string& recordPath, const std::string& url,
                                      const std::string& zipPath);

// Downloads url into zipPath building on what the record at recordPath shows it to hold
// (HeldFromRecord, then DownloadAssetOnto). When the transfer breaks off after a part that can
// be resumed, that part is recorded for the next start.
[[nodiscard]] Status DownloadOntoRecord(const Client& client, const std::string& url,
                                        const std::string& zipPath, const std::string& recordPath,
                                        Transfer& transfer);

// The conditional request of a start whose installed release is the latest: held comes from the
// installed-release record instead of the staging file, which is neither read nor written unless
// the server sends a body. On a 304 nothing is written at all. Any other answer is handled as
// DownloadOntoRecord handles it: the download record is removed, a 200 replaces zipPath, and a
// part cut short is recorded for the next start.
[[nodiscard]] Status DownloadOntoInstalled(const Client& client, const std::string& url,
                                           const std::string& zipPath,
                                           const std::string& recordPath, HeldCopy held,
                                           Transfer& transfer);

// Records the whole archive that transfer left in zipPath, so that a later start asks for it
// with its validators; call once the archive has passed every check and unpacked. Nothing is
// recorded for a file whose validators would not show a change. A failed record costs only
// what it would save: the next start downloads the whole file.
void RecordWholeArchive(const std::string& recordPath, const std::string& url,
                        const std::string& zipPath, const Transfer& transfer);

}  // namespace quorvel::update
