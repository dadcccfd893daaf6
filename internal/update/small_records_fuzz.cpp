// libFuzzer target: the failed-release record (D\update\.failed) and the highest-version record
// (D\update\.highest) over arbitrary text, each input read as both. Besides memory errors it
// checks, for each:
// - a text the reader takes is exactly what the writer writes of the record read (one spelling
//   a record), so the writer takes whatever the reader takes;
// - the reader of the file agrees with the reader of the text: with the text as D\update\.failed,
//   RefuseFailedRelease refuses the release the text names exactly when ParseFailedRelease takes
//   the text; with the text as a .highest file, ReadHighestVersion gives what ParseHighestVersion
//   gives, and RaiseHighestVersion writes that tag into a fresh record that reads back as it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/scratch_dir.h"
#include "internal/install/layout.h"
#include "internal/common/ascii.h"
#include "internal/crypto/sha256.h"
#include "internal/fs/fs.h"
#include "internal/update/health.h"
#include "internal/update/highest_version.h"

namespace {

using namespace quorvel;

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "small_records_fuzz: %s\n", what);
    std::abort();
  }
}

void WriteBytes(const std::string& path, std::string_view text) {
  auto file = fs::Create(path);
  Check(file && fs::WriteAll(*file, std::as_bytes(std::span(text.data(), text.size()))),
        "a scratch file could not be written");
}

// The digest that hex spells as crypto::Hex writes it, or nothing.
std::optional<crypto::Digest> DigestOf(std::string_view hex) {
  crypto::Digest digest{};
  if (hex.size() != 2 * digest.size()) return std::nullopt;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const int high = ascii::HexValue(hex[2 * i]);
    const int low = ascii::HexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    digest[i] = static_cast<std::byte>(high * 16 + low);
  }
  if (crypto::Hex(digest) != hex) return std::nullopt;  // upper-case digits
  return digest;
}

// The lines of text (the last one without its line break, if any).
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

void CheckFailedRecord(std::string_view text, const fuzz::ScratchDir& scratch) {
  const std::optional<update::FailedRelease> record = update::ParseFailedRelease(text);
  if (record) {
    const Result<std::string> written = update::FormatFailedRelease(*record);
    Check(written.has_value(), "the failed record's writer refused what its reader took");
    Check(*written == text, "the failed record's writer spells a record read otherwise");
  }
  // The release the text would name, line by line; a record names it, no record names nothing.
  const std::vector<std::string> lines = Lines(text);
  if (lines.size() < 4) return;
  const std::optional<crypto::Digest> digest = DigestOf(lines[3]);
  if (!digest) return;
  const std::string installDir = scratch / "D";
  Check(fs::MkdirAll(scratch / "D/update").has_value(), "no scratch install directory");
  WriteBytes(install::LayoutOf(installDir).failed, text);
  const Status refused = update::RefuseFailedRelease(install::LayoutOf(installDir), lines[1], lines[2], *digest);
  Check(refused.has_value() == !record.has_value(),
        "the failed record's file reader and text reader disagree");
  if (!refused) {
    Check(refused.error().message == "release " + record->tag + " did not start here before (" +
                                         record->reason +
                                         "); it is not installed again until the server offers "
                                         "another tag or archive",
          "the refusal does not name the record's release and reason");
  }
}

void CheckHighestRecord(std::string_view text, const fuzz::ScratchDir& scratch) {
  const std::optional<std::string> tag = update::ParseHighestVersion(text);
  const std::string path = scratch / "read.highest";
  WriteBytes(path, text);
  Check(update::ReadHighestVersion(path) == tag,
        "the highest record's file reader and text reader disagree");
  if (!tag) return;
  const Result<std::string> written = update::FormatHighestVersion(*tag);
  Check(written.has_value() && *written == text,
        "the highest record's writer spells a record read otherwise");
  const std::string fresh = scratch / "written.highest";
  Check(update::RaiseHighestVersion(fresh, *tag).has_value(),
        "the highest record's writer refused what its reader took");
  Check(update::ReadHighestVersion(fresh) == tag, "the written highest record reads otherwise");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (size > 64 * 1024) return 0;  // longer than either reader reads from a file
  const fuzz::ScratchDir& scratch = fuzz::Scratch();
  scratch.Empty();
  CheckFailedRecord(text, scratch);
  CheckHighestRecord(text, scratch);
  return 0;
}
