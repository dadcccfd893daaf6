// Unpacking a release archive below a destination directory, refusing entries whose cleaned
// target would leave it. One thread walks the entries in order and does everything that names a
// file (containment, directories, creating the file); the data of separate entries is inflated
// and written by a few threads at once. What that leaves is what the walk in order leaves: after
// a failure, whatever belongs to entries after the first failing one is removed again.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "internal/common/ascii.h"
#include "internal/common/winpath.h"
#include "internal/fs/fs.h"
#include "internal/install/disk_reserve.h"
#include "internal/install/extract_zip.h"
#include "internal/zip/zip.h"

namespace quorvel::install {
namespace {

// Each stream's one buffer: large writes, and memory that does not grow with the data.
constexpr std::size_t kCopyBufferSize = std::size_t{256} << 10;
constexpr unsigned kMostThreads = 4;
// Files recorded at least this large get their room reserved before they are written. For a file
// of a few writes the reservation costs more than it saves (20,000 files of up to 4 KiB took a
// quarter longer with it).
constexpr std::uint64_t kPreallocateMinimum = 1u << 20;
// An entry this large that is unpacked alone is inflated and written at once, on two threads.
constexpr std::uint64_t kPipelineMinimum = std::uint64_t{8} << 20;

}  // namespace

Destination DestinationOf(std::string_view dstDir) {
  Destination destination{.cleaned = winpath::Clean(dstDir), .root = {}};
  // A root directory ("C:\") ends in its separator already; it gets no second one.
  destination.root =
      destination.cleaned.ends_with('\\') ? destination.cleaned : destination.cleaned + "\\";
  return destination;
}

std::optional<std::string> ContainedTarget(const Destination& destination,
                                           std::string_view dstDir, std::string_view name) {
  std::string target = winpath::Join({dstDir, name});
  if (target != destination.cleaned && !target.starts_with(destination.root)) {
    return std::nullopt;
  }
  return target;
}

namespace {

// One file entry whose file has been made, handed to a thread that copies its data.
struct Job {
  std::size_t index = 0;
  fs::File out;
  bool reserved = false;       // room for the recorded size was reserved on the volume
  std::uint64_t unplaced = 0;  // bytes granted by the space watch and not reserved
};

// Copies one entry's data into its file. Room reserved for more than arrived is given back when
// the copy fails (on success exactly the recorded size was written).
Status CopyEntry(const zip::Archive& archive, Job& job, zip::Cursor& cursor,
                 std::span<std::byte> buffer) {
  zip::EntryReader reader = TRY(zip::OpenEntry(archive, job.index, cursor));
  Status copied = zip::CopyTo(reader, job.out, buffer);
  if (!copied && job.reserved) {
    (void)fs::TrimToSize(job.out);  // the copy's error is the one to report
  }
  return copied;
}

// The same with the writing on a second thread: one buffer is filled while the other is written.
// Pieces are written in order, and nothing after a failed write, so the file and the error are
// those of CopyEntry: a failed write comes before any later piece's read error.
Status CopyEntryPipelined(const zip::Archive& archive, Job& job, zip::Cursor& cursor,
                          std::span<std::byte> buffer) {
  zip::EntryReader reader = TRY(zip::OpenEntry(archive, job.index, cursor));
  // The writing thread also takes the CRC-32 off the inflating one.
  zip::LeaveChecksum(reader);
  std::uint32_t crc = 0;
  const std::size_t half = buffer.size() / 2;
  const std::span<std::byte> pieces[2] = {buffer.first(half), buffer.subspan(half)};
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t filled[2] = {0, 0};  // bytes waiting to be written in each piece
  bool ended = false;
  std::optional<Error> writeError;
  std::thread writer([&] {
    std::unique_lock lock(mutex);
    for (std::size_t next = 0;; next ^= 1) {
      changed.wait(lock, [&] { return filled[next] > 0 || ended; });
      if (filled[next] == 0) {
        return;
      }
      const std::size_t n = filled[next];
      lock.unlock();
      Status written = fs::WriteAll(job.out, pieces[next].first(n));
      crc = zip::Crc32(crc, pieces[next].first(n));
      lock.lock();
      filled[next] = 0;
      if (!written) {
        writeError = std::move(written.error());
        changed.notify_all();
        return;
      }
      changed.notify_all();
    }
  });
  Status readStatus;
  for (std::size_t next = 0;; next ^= 1) {
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return filled[next] == 0 || writeError; });
      if (writeError) {
        break;
      }
    }
    Result<std::size_t> n = zip::Read(reader, pieces[next]);
    if (!n || *n == 0) {
      if (!n) {
        readStatus = std::unexpected(std::move(n.error()));
      }
      break;
    }
    std::lock_guard lock(mutex);
    filled[next] = *n;
    changed.notify_all();
  }
  {
    std::lock_guard lock(mutex);
    ended = true;
  }
  changed.notify_all();
  writer.join();
  // After a failed write, what came later was never read; the CRC-32 is checked only once the
  // data ended well, as Read checks it last.
  Status copied = writeError ? Status(std::unexpected(std::move(*writeError)))
                  : readStatus ? zip::CheckChecksum(reader, crc)
                               : readStatus;
  if (!copied && job.reserved) {
    (void)fs::TrimToSize(job.out);  // the copy's error is the one to report
  }
  return copied;
}

// Entries are handed over in batches: a few small files cost one wake-up, not one each.
constexpr std::size_t kBatchEntries = 32;
constexpr std::uint64_t kBatchBytes = std::uint64_t{1} << 20;

// The copying threads and what they share with the walk.
struct Copiers {
  const zip::Archive& archive;
  std::mutex mutex;
  std::condition_variable work;  // the copying threads wait here for batches
  std::condition_variable done;  // the walk waits here for batches to be finished
  std::deque<std::vector<Job>> queue;
  std::size_t queueLimit = 0;
  std::size_t running = 0;     // batches taken and not finished
  std::size_t idle = 0;        // copying threads waiting for a batch
  bool walkWaits = false;      // the walk waits on done
  std::uint64_t unplaced = 0;  // bytes of handed-over jobs not yet on the volume
  bool closing = false;
  // The first entry in archive order that failed so far, and its error.
  std::optional<std::size_t> failedIndex;
  std::optional<Error> failure;
  std::vector<std::thread> threads;

  // Keeps the lowest failing entry; called with mutex held.
  void Failed(std::size_t index, Error error) {
    if (!failedIndex || index < *failedIndex) {
      failedIndex = index;
      failure = std::move(error);
    }
  }
};

void CopyLoop(Copiers& copiers) {
  zip::Cursor cursor = zip::MakeCursor();
  std::vector<std::byte> buffer(kCopyBufferSize);
  std::unique_lock lock(copiers.mutex);
  for (;;) {
    ++copiers.idle;
    copiers.work.wait(lock, [&] { return !copiers.queue.empty() || copiers.closing; });
    --copiers.idle;
    if (copiers.queue.empty()) {
      return;
    }
    std::vector<Job> batch = std::move(copiers.queue.front());
    copiers.queue.pop_front();
    ++copiers.running;
    if (copiers.walkWaits) {
      copiers.done.notify_one();  // room in the queue
    }
    lock.unlock();
    std::uint64_t placed = 0;
    for (Job& job : batch) {
      // An entry after a failed one is removed again: its data need not be read.
      bool wanted = false;
      {
        std::lock_guard check(copiers.mutex);
        wanted = !copiers.failedIndex || job.index < *copiers.failedIndex;
      }
      Status copied = wanted ? CopyEntry(copiers.archive, job, cursor, buffer) : Status{};
      job.out = fs::File();  // closed before anyone removes it
      placed += job.unplaced;
      if (!copied) {
        std::lock_guard failed(copiers.mutex);
        copiers.Failed(job.index, std::move(copied.error()));
      }
    }
    lock.lock();
    --copiers.running;
    copiers.unplaced -= placed;
    if (copiers.walkWaits) {
      copiers.done.notify_one();
    }
  }
}

// Everything the walk in order has made, for the removal of what belongs to entries after a
// failed one.
struct Made {
  std::vector<std::pair<std::size_t, std::string>> files;        // new files, by entry
  std::vector<std::pair<std::size_t, std::string>> directories;  // new directories, in order
};

}  // namespace

Status ExtractZipOn(std::string_view zipPath, std::string_view dstDir, unsigned threads) {
  fs::File archiveFile = TRY(fs::OpenRead(zipPath));
  zip::Archive archive = TRY(zip::Open(zip::Source{.file = &archiveFile}));

  const Destination destination = DestinationOf(dstDir);
  const std::string archiveName(winpath::FileName(winpath::Clean(zipPath)));
  const std::size_t files = static_cast<std::size_t>(std::count_if(
      archive.entries.begin(), archive.entries.end(),
      [](const zip::Entry& entry) { return !zip::IsDirectory(entry); }));
  const bool parallel = threads > 1 && files > 1;

  Copiers copiers{.archive = archive};
  copiers.queueLimit = threads;
  // Ends the copying threads however the walk ends.
  struct Joiner {
    Copiers& copiers;
    ~Joiner() {
      {
        std::lock_guard lock(copiers.mutex);
        copiers.closing = true;
      }
      copiers.work.notify_all();
      for (std::thread& thread : copiers.threads) {
        thread.join();
      }
    }
  } joiner{copiers};
  if (parallel) {
    for (unsigned i = 0; i < std::min<std::size_t>(threads, files); ++i) {
      copiers.threads.emplace_back(CopyLoop, std::ref(copiers));
    }
  }
  // The walk's waits for the copying threads, with the batch it has not handed over yet.
  std::vector<Job> batch;
  std::uint64_t batchBytes = 0;
  auto waitFor = [&](std::unique_lock<std::mutex>& lock, auto ready) {
    copiers.walkWaits = true;
    copiers.done.wait(lock, ready);
    copiers.walkWaits = false;
  };
  auto handOver = [&] {
    if (batch.empty()) {
      return;
    }
    std::unique_lock lock(copiers.mutex);
    waitFor(lock, [&] { return copiers.queue.size() < copiers.queueLimit; });
    for (const Job& job : batch) {
      copiers.unplaced += job.unplaced;
    }
    copiers.queue.push_back(std::move(batch));
    batch.clear();
    batchBytes = 0;
    if (copiers.idle > 0) {
      copiers.work.notify_one();
    }
  };
  // Waits until every entry handed out is done; true when one of them failed.
  auto drain = [&] {
    handOver();
    std::unique_lock lock(copiers.mutex);
    waitFor(lock, [&] { return copiers.queue.empty() && copiers.running == 0; });
    return copiers.failedIndex.has_value();
  };

  Made made;
  // Every directory created or found so far (with its parents): entries in it need no second
  // look, whatever came between them. Nothing this extraction does turns one into a file.
  std::unordered_set<std::string> knownDirectories;
  auto know = [&](std::string path) {
    // Its parents exist now too; a known one has its own parents known already.
    while (path.size() > destination.cleaned.size() && knownDirectories.insert(path).second) {
      std::string up = winpath::Dir(path);
      if (up.size() >= path.size()) {
        break;
      }
      path = std::move(up);
    }
  };
  auto makeDirectory = [&](const std::string& path, std::size_t index) -> Status {
    if (knownDirectories.contains(path)) {
      return {};
    }
    if (!parallel) {
      TRY(fs::MkdirAll(path));
      know(path);
      return {};
    }
    // One level at a time from the first unknown one down, so that what this entry made is known
    // and can be removed again.
    std::vector<std::string> missing;  // the deepest first
    for (std::string up = path; up.size() > destination.cleaned.size() &&
                                !knownDirectories.contains(up);) {
      std::string next = winpath::Dir(up);
      const bool top = next.size() >= up.size();
      missing.push_back(std::move(up));
      if (top) {
        break;
      }
      up = std::move(next);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      if (auto status = fs::Stat(*it); status && status->isDirectory) {
        continue;
      }
      // Missing, or something else: MkdirAll makes it or fails as it would for the whole path.
      TRY(fs::MkdirAll(*it));
      made.directories.emplace_back(index, *it);
    }
    know(path);
    return {};
  };
  fs::SpaceWatch space{.dir = std::string(dstDir), .reserve = kDiskReserve};
  zip::Cursor cursor = zip::MakeCursor();
  // Alone, a large entry is written while the next piece is inflated: two pieces of the buffer.
  std::vector<std::byte> buffer(parallel ? 0 : (threads > 1 ? 2 : 1) * kCopyBufferSize);

  // The walk's own steps; an error here ends it at this entry.
  auto walk = [&](std::size_t index) -> Status {
    const zip::Entry& entry = archive.entries[index];
    const std::optional<std::string> contained = ContainedTarget(destination, dstDir, entry.name);
    if (!contained) {
      return Fail("zip path escapes destination: " + std::string(entry.name));
    }
    const std::string& target = *contained;
    if (zip::IsDirectory(entry)) {
      return makeDirectory(target, index);
    }
    TRY(makeDirectory(winpath::Dir(target), index));
    // The archive lies in the destination, so an entry may name it: writing it would truncate
    // the archive while it is read. Only a name that looks like the archive's costs a look; a
    // stream of it counts ("x.zip::$DATA" is its data).
    if (ascii::EqualFold(winpath::FileName(target), archiveName) &&
        fs::IsSameFile(archiveFile, target)) {
      return Fail("zip entry would overwrite the archive being read: " + std::string(entry.name));
    }
    TRY(zip::CheckEntry(archive, index));
    Job job{.index = index, .out = {}, .reserved = false, .unplaced = 0};
    // The reader delivers no more than the recorded size, so room for that much is asked for
    // before the file is made: an entry that would not fit is never begun. When the watch is to
    // look at the volume, the bytes of entries still being written are waited for, so that it
    // sees what the walk in order would see.
    if (parallel && entry.uncompressedSize > space.room) {
      std::uint64_t waiting = 0;
      for (const Job& held : batch) {
        waiting += held.unplaced;
      }
      if (waiting > 0) {
        handOver();
      }
      std::unique_lock lock(copiers.mutex);
      waitFor(lock, [&] { return copiers.unplaced == 0; });
    }
    TRY(fs::ReserveSpace(space, target, entry.uncompressedSize));
    if (!parallel) {
      job.out = TRY(fs::Create(target));
    } else if (auto fresh = fs::CreateNew(target)) {
      job.out = std::move(*fresh);
      made.files.emplace_back(index, target);
    } else {
      // A file that is there already (an earlier entry's, or one from before) is truncated only
      // once every earlier entry is done, so that no failure before it can find it changed.
      if (drain()) {
        return {};
      }
      job.out = TRY(fs::Create(target));
    }
    // Room for the whole file at once spares the file system a reservation for every write. The
    // recorded size is only a claim: what is not written is given back when the copy fails. A
    // volume that cannot reserve still writes.
    job.reserved = entry.uncompressedSize >= kPreallocateMinimum &&
                   fs::Preallocate(job.out, entry.uncompressedSize).has_value();
    if (!parallel) {
      if (threads > 1 && entry.uncompressedSize >= kPipelineMinimum) {
        return CopyEntryPipelined(archive, job, cursor, buffer);
      }
      return CopyEntry(archive, job, cursor, std::span(buffer).first(kCopyBufferSize));
    }
    job.unplaced = job.reserved ? 0 : entry.uncompressedSize;
    batchBytes += entry.uncompressedSize;
    batch.push_back(std::move(job));
    if (batch.size() >= kBatchEntries || batchBytes >= kBatchBytes) {
      handOver();
    }
    return {};
  };

  for (std::size_t index = 0; index < archive.entries.size(); ++index) {
    Status step = walk(index);
    if (!parallel) {
      TRY(std::move(step));
      continue;
    }
    if (!step) {
      handOver();  // the entries before it are copied all the same
      std::lock_guard lock(copiers.mutex);
      copiers.Failed(index, std::move(step.error()));
      break;
    }
    std::lock_guard lock(copiers.mutex);
    if (copiers.failedIndex) {
      break;
    }
  }
  if (!parallel) {
    return {};
  }
  drain();
  if (!copiers.failedIndex) {
    return {};
  }
  // The walk in order would have stopped at the failed entry: what later entries made goes.
  const std::size_t failed = *copiers.failedIndex;
  for (const auto& [index, path] : made.files) {
    if (index > failed) {
      (void)fs::Remove(path);  // best effort: the failure is what the caller needs to see
    }
  }
  for (auto it = made.directories.rbegin(); it != made.directories.rend(); ++it) {
    if (it->first > failed) {
      (void)fs::Remove(it->second);  // empty again once the files above are gone
    }
  }
  return std::unexpected(std::move(*copiers.failure));
}

Status ExtractZip(std::string_view zipPath, std::string_view dstDir) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return ExtractZipOn(zipPath, dstDir, std::min(kMostThreads, cores));
}

}  // namespace quorvel::install
