// libFuzzer target: the download record's reader over arbitrary text, in memory and through a
// file. Besides memory errors it checks:
// - a text that reads as a record is that record's own text (FormatDownloadRecord), up to the spelling
//   of its size (leading zeros), and reading that text again gives the same record;
// - the reader of the file gives what the reader of the text gives (for any text up to 64 KiB).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/scratch_dir.h"
#include "internal/fs/fs.h"
#include "internal/update/download_record.h"

namespace {

using quorvel::update::DownloadRecord;

bool Same(const DownloadRecord& a, const DownloadRecord& b) {
  return a.url == b.url && a.file == b.file && a.whole == b.whole && a.etag == b.etag &&
         a.lastModified == b.lastModified && a.size == b.size && a.sha256 == b.sha256;
}

bool Same(const std::optional<DownloadRecord>& a, const std::optional<DownloadRecord>& b) {
  return a.has_value() == b.has_value() && (!a || Same(*a, *b));
}

// The text with its "size=" line spelt without leading zeros.
std::string CanonicalSize(std::string_view text, std::uint64_t size) {
  const std::size_t start = text.find("\nsize=") + 6;
  const std::size_t end = text.find('\n', start);
  std::string out(text.substr(0, start));
  out += std::to_string(size);
  out += text.substr(end);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<DownloadRecord> record = quorvel::update::ParseDownloadRecord(text);
  if (record) {
    const std::string formatted = quorvel::update::FormatDownloadRecord(*record);
    if (formatted != CanonicalSize(text, record->size)) std::abort();
    const std::optional<DownloadRecord> again = quorvel::update::ParseDownloadRecord(formatted);
    if (!again || !Same(*again, *record)) std::abort();
  }

  if (size > 64 * 1024) return 0;  // no record is that long: the file's reader stops early
  const auto& scratch = quorvel::fuzz::Scratch();
  const std::string path = scratch / ".download";
  {
    auto file = quorvel::fs::Create(path);
    if (!file || !quorvel::fs::WriteAll(*file, std::as_bytes(std::span(data, size)))) std::abort();
  }
  if (!Same(quorvel::update::ReadDownloadRecord(path), record)) std::abort();
  return 0;
}
