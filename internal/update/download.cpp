#include "internal/update/download.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "internal/common/ascii.h"
#include "internal/common/winpath.h"
#include "internal/fs/fs.h"
#include "internal/https/client.h"
#include "internal/https/headers.h"
#include "internal/https/http_date.h"
#include "internal/progress/progress.h"
#include "internal/install/disk_reserve.h"
#include "internal/update/download_record.h"

namespace quorvel::update {

using namespace ::quorvel::install;  // the install directory's room
namespace {

// The asset goes from the response to the file in pieces of up to this size, through a few
// buffers that the hashing thread works through behind the writes.
constexpr std::size_t kCopyChunk = 256 * 1024;
constexpr std::size_t kHashSlots = 4;
// A piece is written once full, or once it has waited this long for more, so that a slow body
// still reaches the file (and the progress line) as it comes.
constexpr std::chrono::milliseconds kPieceWait{50};

// SHA-256 of the body on a thread of its own, so that receiving and writing need not wait for it:
// each piece is read into one of a few slots, written, and handed over; the slots go into the
// hash in the order they were handed over, and are freed. The receiving side never waits for a
// thread that is not running: when every slot is taken and the thread has not got to the oldest
// (not woken yet, or its processor busy with other work), it hashes that slot itself.
struct HashBehind {
  crypto::SHA256& hash;
  std::vector<std::byte> memory = std::vector<std::byte>(kHashSlots * kCopyChunk);
  std::array<std::size_t, kHashSlots> waiting{};  // bytes handed over in each slot; 0: free
  std::size_t next = 0;                            // the slot the body goes into next
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t oldest = 0;  // the slot that goes into the hash next
  bool hashing = false;    // one side is adding the oldest slot to the hash
  bool closing = false;
  std::optional<Error> error;  // the hash's failure; it ends the download
  std::thread thread;

  explicit HashBehind(crypto::SHA256& h) : hash(h), thread([this] { Run(); }) {}
  HashBehind(const HashBehind&) = delete;
  HashBehind& operator=(const HashBehind&) = delete;
  ~HashBehind() {
    {
      std::lock_guard lock(mutex);
      closing = true;
    }
    changed.notify_all();
    thread.join();
  }

  std::span<std::byte> Slot(std::size_t i) {
    return std::span(memory).subspan(i * kCopyChunk, kCopyChunk);
  }

  // Whether the oldest slot waits for the hash and nobody is at it.
  bool OldestUnclaimed() const { return !hashing && waiting[oldest] > 0; }

  // Adds the oldest slot to the hash and frees it; called holding lock, when OldestUnclaimed.
  void HashOldest(std::unique_lock<std::mutex>& lock) {
    hashing = true;
    const std::size_t slot = oldest;
    const std::size_t n = waiting[slot];
    const bool failed = error.has_value();
    lock.unlock();
    Status hashed = failed ? Status{} : crypto::Update(hash, Slot(slot).first(n));
    lock.lock();
    if (!hashed && !error) error = hashed.error();
    waiting[slot] = 0;
    oldest = (oldest + 1) % kHashSlots;
    hashing = false;
    changed.notify_all();
  }

  void Run() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return closing || OldestUnclaimed(); });
      if (closing) return;  // what is still waiting is not needed by anyone
      HashOldest(lock);
    }
  }

  // Waits until slot is free, hashing the oldest slot itself whenever the thread is not at it.
  // The slots are hashed in the order they were handed over: once one is free, so are those
  // handed over before it.
  void AwaitFree(std::unique_lock<std::mutex>& lock, std::size_t slot) {
    while (!error && waiting[slot] > 0) {
      if (OldestUnclaimed()) {
        HashOldest(lock);
      } else {
        changed.wait(lock);
      }
    }
  }

  // The slot to fill next, once it is free; the hash's error when it failed.
  Result<std::span<std::byte>> Free() {
    std::unique_lock lock(mutex);
    AwaitFree(lock, next);
    if (error) return std::unexpected(*error);
    return Slot(next);
  }

  // The slot from Free holds n bytes that reached the file.
  void HandOver(std::size_t n) {
    {
      std::lock_guard lock(mutex);
      waiting[next] = n;
    }
    changed.notify_all();
    next = (next + 1) % kHashSlots;
  }

  // Waits until every byte handed over is in the hash.
  Status CatchUp() {
    std::unique_lock lock(mutex);
    AwaitFree(lock, (next + kHashSlots - 1) % kHashSlots);  // the last one handed over
    if (error) return std::unexpected(*error);
    return {};
  }
};

// SHA-256 of the first size bytes of file into each of hashes; false when the file is shorter or
// cannot be read.
bool HashFile(fs::File& file, std::uint64_t size, std::span<crypto::SHA256*> hashes) {
  std::array<std::byte, 64 * 1024> buffer;
  for (std::uint64_t left = size; left > 0;) {
    const Result<std::size_t> n =
        fs::Read(file, std::span(buffer).first(std::min<std::uint64_t>(left, buffer.size())));
    if (!n || *n == 0) return false;
    for (crypto::SHA256* hash : hashes) {
      if (!crypto::Update(*hash, std::span(buffer).first(*n))) return false;
    }
    left -= *n;
  }
  return true;
}

// Keeps what transfer left in zipPath for the next start, the whole archive or a cut-off part of
// it. A failed record costs only what it would save: the next start downloads the whole file.
void RecordTransfer(const std::string& recordPath, const std::string& url,
                    const std::string& zipPath, const Transfer& transfer, bool whole) {
  (void)WriteDownloadRecord(recordPath, {.url = url, .file = zipPath, .whole = whole,
                                 .etag = transfer.etag, .lastModified = transfer.lastModified,
                                 .size = transfer.size, .sha256 = crypto::Hex(*transfer.digest)});
}

// Whether a 304 or 206 answers for the copy that was held. A 304 whose ETag differs from the one
// sent (or whose Last-Modified differs from the date sent) is about another file, RFC 9111
// 4.3.4; a 206 is the rest of the held part only with the very ETag of If-Range, RFC 9110. Such
// answers would install a file the server no longer has.
bool AnswersForHeld(const HeldCopy& held, const https::Response& response) {
  const std::string* etag = https::HeaderValue(response.headers, "ETag");
  if (response.statusCode == 206 && held.kind == HeldCopy::Kind::Part) {
    return etag != nullptr && ascii::Trim(*etag) == held.etag;
  }
  if (response.statusCode == 304 && held.kind == HeldCopy::Kind::Whole) {
    if (!held.etag.empty()) {
      // If-None-Match compares weakly: W/"x" answers for "x".
      std::string_view tag = etag ? ascii::Trim(*etag) : std::string_view(held.etag);
      if (tag.starts_with("W/")) tag.remove_prefix(2);
      return tag == held.etag;
    }
    const std::string* date = https::HeaderValue(response.headers, "Last-Modified");
    return date == nullptr || ascii::Trim(*date) == ascii::Trim(held.lastModified);
  }
  return true;
}

// The request for url that builds on held.
https::ClientOptions OptionsFor(const Client& client, const HeldCopy& held) {
  https::ClientOptions options = RequestOptions(client);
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
  return options;
}

// The part of a body on disk, recorded now and then while it arrives, so that a launcher killed
// mid-download resumes from there: once 4 MiB more have arrived and at least a second after the
// last record, since each record costs two flushes to the disk (the file's and its own).
struct Checkpoint {
  std::uint64_t size = 0;
  std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
  bool written = false;
};

// Whether the part on disk is due to be recorded.
bool RecordDue(const Checkpoint& checkpoint, std::string_view recordPath, const Transfer& transfer) {
  constexpr std::uint64_t kRecordEvery = std::uint64_t{4} << 20;
  constexpr auto kRecordAtMostEvery = std::chrono::seconds(1);
  return !recordPath.empty() && transfer.resumable && transfer.settled &&
         transfer.size - checkpoint.size >= kRecordEvery &&
         std::chrono::steady_clock::now() - checkpoint.at >= kRecordAtMostEvery;
}

// Records the part of dst that transfer counts, hash holding every byte of it.
void RecordPart(Checkpoint& checkpoint, std::string_view recordPath, std::string_view url,
                std::string_view dst, fs::File& file, const crypto::SHA256& hash,
                const Transfer& transfer) {
  // The record must never name bytes that are not on the disk yet.
  Result<crypto::Digest> sofar = crypto::DigestSoFar(hash);
  if (!fs::Sync(file) || !sofar) return;
  Transfer part = transfer;
  part.digest = *sofar;
  RecordTransfer(std::string(recordPath), std::string(url), std::string(dst), part,
                 /*whole=*/false);
  checkpoint = {.size = transfer.size, .at = std::chrono::steady_clock::now(), .written = true};
}

}  // namespace

Status DownloadAssetOnto(const Client& client, std::string_view url, std::string_view dst,
                         HeldCopy held, Transfer& transfer, std::string_view recordPath) {
  transfer = Transfer{};
  https::Response response = TRY(https::Get(url, OptionsFor(client, held)));
  if (!AnswersForHeld(held, response)) {
    // The held copy is not what the server has now: ask for the whole file instead.
    response = https::Response{};
    held = HeldCopy{};
    response = TRY(https::Get(url, OptionsFor(client, held)));
  }


  if (const std::string* etag = https::HeaderValue(response.headers, "ETag"); etag && https::IsStrongETag(*etag)) {
    transfer.etag = *etag;
  }
  if (const std::string* date = https::HeaderValue(response.headers, "Last-Modified")) {
    transfer.lastModified = *date;
  }
  if (transfer.lastModified.empty()) {
    transfer.settled = true;
  } else if (const std::string* now = https::HeaderValue(response.headers, "Date")) {
    const auto modified = https::ParseHTTPDate(ascii::Trim(transfer.lastModified));
    const auto sent = https::ParseHTTPDate(ascii::Trim(*now));
    transfer.settled = modified && sent && *sent - *modified >= 1;
  }
  std::optional<std::uint64_t> total = https::ContentLength(response.headers);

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
    const std::string* rangeValue = https::HeaderValue(response.headers, "Content-Range");
    const std::optional<https::ContentRange> range =
        rangeValue ? https::ParseContentRange(*rangeValue) : std::nullopt;
    if (response.gzip || !range || range->first != held.size ||
        range->last + 1 != range->total) {
      return Fail("download failed: " + response.status);
    }
    file = TRY(fs::OpenAppend(dst));
    // Bytes past the recorded part (written after the last record by a start that was killed)
    // are not known to be whole: the rest goes on from the recorded end.
    if (TRY(fs::Size(file)) < held.size) return Fail("download failed: " + response.status);
    TRY(fs::Resize(file, held.size));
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
  HashBehind behind(hash);
  Checkpoint checkpoint{.size = transfer.size};
  for (;;) {
    Result<std::span<std::byte>> slot = behind.Free();
    if (!slot) {
      transfer.resumable = false;
      return std::unexpected(slot.error());
    }
    // Fill the piece while the body keeps coming: fewer, larger writes and hash steps.
    std::size_t filled = 0;
    std::optional<Error> readError;
    bool ended = false;
    const auto begun = std::chrono::steady_clock::now();
    while (filled < slot->size()) {
      Result<std::size_t> n = https::Read(response, slot->subspan(filled));
      if (!n) {
        readError = n.error();
        break;
      }
      if (*n == 0) {
        ended = true;
        break;
      }
      filled += *n;
      if (std::chrono::steady_clock::now() - begun >= kPieceWait) break;
    }
    if (filled > 0) {
      const auto piece = slot->first(filled);
      // A failed copy leaves the bytes written so far in dst; how many is not known here, so
      // such a file is never resumed. The hash sees exactly the bytes that reached the file, so
      // the digest is the file's without reading it back.
      if (auto room = fs::ReserveSpace(space, dst, filled); !room) {
        transfer.resumable = false;
        return room;
      }
      if (auto written = fs::WriteAll(file, piece); !written) {
        transfer.resumable = false;
        return written;
      }
      behind.HandOver(filled);
      transfer.size += filled;
      // The part's digest needs every byte so far in the hash.
      if (RecordDue(checkpoint, recordPath, transfer) && behind.CatchUp()) {
        RecordPart(checkpoint, recordPath, url, dst, file, hash, transfer);
      }
      progress::Advance(line, transfer.size);
    }
    if (readError) {
      // What was written so far is whole and counted: it can be the start of a later resume.
      if (behind.CatchUp()) {
        Result<crypto::Digest> sofar = crypto::Finish(hash);
        if (sofar) transfer.digest = *sofar;
      }
      return std::unexpected(*readError);
    }
    if (ended) break;
  }
  if (auto hashed = behind.CatchUp(); !hashed) {
    transfer.resumable = false;
    return hashed;
  }
  transfer.digest = TRY(crypto::Finish(hash));
  if (checkpoint.written) {
    // A record of a part would outlive a whole file that a check then refuses.
    (void)fs::Remove(recordPath);  // if it stays, the next start checks the part it names
  }
  return {};
}

HeldCopy HeldFromRecord(const std::string& recordPath, const std::string& url,
                        const std::string& zipPath) {
  const std::optional<DownloadRecord> record = ReadDownloadRecord(recordPath);
  if (!fs::Remove(recordPath) || !record) {
    return {};
  }
  if (record->url != url || !winpath::SamePath(record->file, zipPath) ||
      winpath::SamePath(zipPath, recordPath)) {
    return {};
  }
  Result<fs::File> file = fs::OpenRead(zipPath);
  // A part may be followed by bytes written after it was recorded; a whole file has its size.
  const std::optional<std::uint64_t> size =
      file ? std::optional(fs::Size(*file).value_or(0)) : std::nullopt;
  if (!size || *size < record->size || (record->whole && *size != record->size)) {
    return {};
  }
  Result<crypto::SHA256> check = crypto::NewSHA256();
  if (!check) {
    return {};
  }
  HeldCopy held;
  held.etag = record->etag;
  held.size = record->size;
  std::vector<crypto::SHA256*> hashes = {&*check};
  Result<crypto::SHA256> running;
  if (record->whole) {
    if (record->etag.empty() && record->lastModified.empty()) {
      return {};
    }
    held.kind = HeldCopy::Kind::Whole;
    held.lastModified = record->lastModified;
  } else {
    // A range is asked for only with a strong validator: If-Range makes the server send the
    // whole file instead when it has changed since.
    if (!https::IsStrongETag(record->etag) || record->size == 0) {
      return {};
    }
    held.kind = HeldCopy::Kind::Part;
    running = crypto::NewSHA256();
    if (!running) {
      return {};
    }
    hashes.push_back(&*running);
  }
  if (!HashFile(*file, record->size, hashes)) {
    return {};
  }
  const Result<crypto::Digest> digest = crypto::Finish(*check);
  if (!digest || crypto::Hex(*digest) != record->sha256) {
    return {};
  }
  if (held.kind == HeldCopy::Kind::Whole) {
    held.digest = *digest;
  } else {
    held.hash = std::move(*running);
  }
  return held;
}

namespace {

// After a download that failed: the part it left in zipPath is recorded when it can be resumed.
void RecordCutPart(const std::string& recordPath, const std::string& url,
                   const std::string& zipPath, const Transfer& transfer) {
  if (transfer.resumable && transfer.settled && transfer.digest && transfer.size > 0 &&
      !winpath::SamePath(zipPath, recordPath)) {
    RecordTransfer(recordPath, url, zipPath, transfer, /*whole=*/false);
  }
}

// Where the download's record may go while the body arrives: nowhere when the staging file
// itself has the record's name (an asset name that climbs out of its directory).
std::string_view UsableRecordPath(const std::string& zipPath, const std::string& recordPath) {
  return winpath::SamePath(zipPath, recordPath) ? std::string_view() : recordPath;
}

}  // namespace

Status DownloadOntoRecord(const Client& client, const std::string& url,
                          const std::string& zipPath, const std::string& recordPath,
                          Transfer& transfer) {
  Status downloaded =
      DownloadAssetOnto(client, url, zipPath, HeldFromRecord(recordPath, url, zipPath), transfer,
                        UsableRecordPath(zipPath, recordPath));
  if (!downloaded) {
    RecordCutPart(recordPath, url, zipPath, transfer);
  }
  return downloaded;
}

Status DownloadOntoInstalled(const Client& client, const std::string& url,
                             const std::string& zipPath, const std::string& recordPath,
                             HeldCopy held, Transfer& transfer) {
  Status downloaded = DownloadAssetOnto(client, url, zipPath, std::move(held), transfer,
                                        UsableRecordPath(zipPath, recordPath));
  if (downloaded && transfer.notModified) {
    return downloaded;
  }
  // A body came (or nothing usable did): the download record no longer describes zipPath.
  (void)fs::Remove(recordPath);  // a stale one fails its size and SHA-256 check all the same
  if (!downloaded) {
    RecordCutPart(recordPath, url, zipPath, transfer);
  }
  return downloaded;
}

void RecordWholeArchive(const std::string& recordPath, const std::string& url,
                        const std::string& zipPath, const Transfer& transfer) {
  if (transfer.settled && (!transfer.etag.empty() || !transfer.lastModified.empty()) &&
      !winpath::SamePath(zipPath, recordPath)) {
    RecordTransfer(recordPath, url, zipPath, transfer, /*whole=*/true);
  }
}

}  // namespace quorvel::update
