// libFuzzer target: the installed-release record's reader over arbitrary text. Besides memory
// errors it checks, for every text ParseInstalled takes:
// - the record formatted (FormatInstalled) parses back to the same record;
// - the writer takes what the reader takes: WriteInstalled writes it into a scratch install
//   directory, and ReadInstalled reads the same record back from there;
// - every file and leftover path it holds, joined to an install directory D and in the form
//   handed to the system (fs::ExtendedLengthPath), lies below D and outside D\update, for a
//   drive, a share and a relative D; every old-staging tag is one name directly in D\update.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/record_paths.h"
#include "fuzz/scratch_dir.h"
#include "internal/install/layout.h"
#include "internal/fs/fs.h"
#include "internal/install/install_record.h"

namespace {

using namespace quorvel;
using install::InstalledRelease;

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<InstalledRelease> record = install::ParseInstalled(text);
  if (!record) return 0;

  // Numbers may be spelt with leading zeros: the record, not the text, must come back.
  const std::string formatted = install::FormatInstalled(*record);
  const std::optional<InstalledRelease> again = install::ParseInstalled(formatted);
  Check(again.has_value());
  Check(install::FormatInstalled(*again) == formatted);

  for (const std::string_view installDir : fuzz::kInstallDirs) {
    for (const install::InstalledFile& file : record->files) {
      Check(fuzz::StaysInDOutsideUpdate(installDir, file.path));
    }
    for (const std::string& leftover : record->leftovers) {
      Check(fuzz::StaysInDOutsideUpdate(installDir, leftover));
    }
    for (const std::string& tag : record->oldStaging) {
      Check(fuzz::IsOneNameInUpdate(installDir, tag));
    }
  }

  const fuzz::ScratchDir& scratch = fuzz::Scratch();
  scratch.Empty();
  const std::string installDir = scratch / "D";
  Check(fs::MkdirAll(scratch / "D/update").has_value());
  const Status written = install::WriteInstalled(install::LayoutOf(installDir), *record);
  if (!written) {
    std::fprintf(stderr, "the writer refused a record its reader took: %s\n",
                 written.error().message.c_str());
    std::abort();
  }
  const std::optional<InstalledRelease> read = install::ReadInstalled(install::LayoutOf(installDir));
  Check(read.has_value());
  Check(install::FormatInstalled(*read) == formatted);
  return 0;
}
