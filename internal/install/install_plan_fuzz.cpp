// libFuzzer target: the release-scope install's plan (PlanInstall) of an archive built from the
// input, against a scratch install directory D with a previous release and a record of it. An
// input is a layout byte, then entries as extract_fuzz.cpp reads them (fuzz/zip_entries.h). The
// layout byte: bit 0 D has the previous release's record, bit 1 D holds a link to a folder
// outside it, bit 2 the archive's quorvel.exe entry is added first. Besides memory errors it
// checks, for a plan made:
// - every path it names (puts, drops, the folders it makes), joined to an install directory D
//   in the form handed to the system (fs::ExtendedLengthPath), lies below D and outside
//   D\update, for a drive, a share and a relative D;
// - its journal (FormatJournal) reads back as the same plan, and the record the install would
//   commit (its files, their backups as leftovers) is one ParseInstalled takes;
// - planning wrote nothing, in D or beside it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/install_journal.h"
#include "fuzz/scratch_dir.h"
#include "fuzz/zip_entries.h"
#include "internal/common/winpath.h"
#include "internal/fs/fs.h"
#include "internal/install/install_record.h"
#include "internal/install/install_transaction.h"
#include "testing/zipwriter.h"

using namespace quorvel;
namespace stdfs = std::filesystem;
using fuzz::Check;
using install::InstallJournal;
using install::JournalStep;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const unsigned layout = data[0];
  std::vector<testing::ZipEntry> entries =
      fuzz::DescribedEntries(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  if ((layout & 4) != 0) {
    entries.insert(entries.begin(), testing::ZipEntry{.name = "quorvel.exe", .data = "new app"});
  }

  const fuzz::ScratchDir& scratch = fuzz::Scratch();
  scratch.Empty();
  const stdfs::path top = scratch.path;
  const stdfs::path d = top / "D";
  const std::string installDir = d.string();
  fuzz::WriteFile(top / "outside/canary.txt", "canary");
  fuzz::WriteFile(d / "quorvel.exe", "old app");
  fuzz::WriteFile(d / "lib/x.dll", "x2");
  fuzz::WriteFile(d / "old.dat", "only in the old release");
  fuzz::WriteFile(d / "user.ini", "the user's own");
  fuzz::WriteFile(d / "docs/mine.txt", "the user's own");
  if ((layout & 2) != 0) stdfs::create_directory_symlink(top / "outside", d / "lnk");
  const std::string tmpDir = winpath::Join({installDir, "update", "v2"});
  const std::string zipPath = winpath::Join({tmpDir, "release.zip"});
  fuzz::WriteFile(d / "update/v2/release.zip", testing::WriteZip(entries));
  std::optional<install::InstalledRelease> previous;
  if ((layout & 1) != 0) {
    previous = install::InstalledRelease{.tag = "v1", .url = "https://example.test/a.zip",
                                        .archiveSHA256 = std::string(64, 'a'),
                                        .scope = install::InstallScope::Release};
    for (const char* rel : {"quorvel.exe", "lib\\x.dll", "old.dat"}) {
      const Result<fs::FileIdentity> identity =
          fs::IdentityOf(winpath::Join({installDir, rel}));
      Check(identity.has_value(), "no identity of a scratch file");
      previous->files.push_back(
          {.path = rel, .sha256 = std::string(64, 'b'), .identity = *identity});
    }
    fuzz::WriteFile(d / "update/.installed", install::FormatInstalled(*previous));
  }
  const std::map<std::string, std::string> before = fuzz::Snapshot(top, fuzz::WriteTimes::Shown);

  const Result<InstallJournal> plan = install::PlanInstall(zipPath, tmpDir, install::LayoutOf(installDir), previous);
  Check(fuzz::Snapshot(top, fuzz::WriteTimes::Shown) == before, "planning wrote something");
  if (!plan) return 0;

  Check(fuzz::JournalStaysInD(*plan), "a step or a folder of the plan leads out of D");
  const std::optional<InstallJournal> journal = install::ParseJournal(install::FormatJournal(*plan));
  Check(journal && fuzz::SameJournal(*journal, *plan),
        "the plan's journal does not read back as the plan");

  // The record InstallSet would commit: every put a file, every replaced name's backup a leftover.
  install::InstalledRelease record{.tag = "v2", .url = "https://example.test/b.zip",
                                  .archiveSHA256 = std::string(64, 'c'), .scope = install::InstallScope::Release};
  for (const JournalStep& step : plan->steps) {
    if (step.kind == JournalStep::Kind::Put) {
      record.files.push_back({.path = step.path, .sha256 = std::string(64, 'd'), .identity = {}});
    }
    if (step.kind == JournalStep::Kind::Drop ||
        (step.kind == JournalStep::Kind::Put && step.replaces)) {
      record.leftovers.push_back(step.path + ".bak");
    }
  }
  Check(install::ParseInstalled(install::FormatInstalled(record)).has_value(),
        "the record of the planned install is one its reader refuses");
  return 0;
}
