// libFuzzer target: the release-scope install's plan (PlanInstall) of an archive built from the
// input, against a scratch install directory D with a previous release and a record of it. An
// input is a layout byte, then entries as extract_fuzz.cpp reads them:
//   per entry: a kind byte, a name length byte, the name, a data length byte, the data
// (kind & 3: 0 a file, 1 a directory, 2 a file of an MS-DOS creator with attributes kind >> 2,
// 3 a Unix symbolic link; kind & 4 on a file: deflated). The layout byte: bit 0 D has the
// previous release's record, bit 1 D holds a link to a folder outside it, bit 2 the archive's
// quorvel.exe entry is added first. Besides memory errors it checks, for a plan made:
// - every path it names (puts, drops, the folders it makes), joined to an install directory D
//   in the form handed to the system (fs::ExtendedLengthPath), lies below D and outside
//   D\update, for a drive, a share and a relative D;
// - its journal (FormatJournal) reads back as the same plan, and the record the install would
//   commit (its files, their backups as leftovers) is one ParseInstalled takes;
// - planning wrote nothing, in D or beside it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/record_paths.h"
#include "fuzz/scratch_dir.h"
#include "internal/common/winpath.h"
#include "internal/fs/fs.h"
#include "internal/install/install_record.h"
#include "internal/install/install_transaction.h"
#include "testing/zipwriter.h"

namespace {

using namespace quorvel;
namespace stdfs = std::filesystem;
using install::InstallJournal;
using install::JournalStep;

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "install_plan_fuzz: %s\n", what);
    std::abort();
  }
}

std::vector<testing::ZipEntry> Entries(std::string_view input) {
  std::vector<testing::ZipEntry> entries;
  auto take = [&input](std::size_t n) {
    const std::string_view part = input.substr(0, n);
    input.remove_prefix(part.size());
    return part;
  };
  while (input.size() >= 2 && entries.size() < 64) {
    const auto kind = static_cast<unsigned char>(take(1)[0]);
    const std::string name(take(static_cast<unsigned char>(take(1)[0])));
    const std::string content(input.empty() ? std::string_view()
                                            : take(static_cast<unsigned char>(take(1)[0])));
    testing::ZipEntry entry;
    switch (kind & 3) {
      case 1:
        entry = testing::DirectoryEntry(name);
        break;
      case 2:
        entry = {.name = name, .data = content, .creatorSystem = 0,
                 .externalAttributes = static_cast<std::uint32_t>(kind >> 2)};
        break;
      case 3:
        entry = {.name = name, .data = content, .externalAttributes = 0120777u << 16};
        break;
      default:
        entry = {.name = name, .data = content};
        break;
    }
    if ((kind & 4) != 0 && (kind & 3) != 1) entry.method = 8;
    entries.push_back(std::move(entry));
  }
  return entries;
}

void WriteFile(const stdfs::path& path, std::string_view content) {
  stdfs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  Check(out.good(), "a scratch file could not be written");
}

std::string ReadWhole(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every entry below root, links not followed, with its kind, content and last-write time.
std::map<std::string, std::string> Snapshot(const stdfs::path& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : stdfs::recursive_directory_iterator(root)) {
    const std::string name = entry.path().lexically_relative(root).string();
    if (entry.is_symlink()) {
      entries[name] = "link to " + stdfs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      entries[name] = "folder";
    } else {
      entries[name] = "file " + ReadWhole(entry.path()) + " " +
                      std::to_string(entry.last_write_time().time_since_epoch().count());
    }
  }
  return entries;
}

bool Same(const InstallJournal& a, const InstallJournal& b) {
  if (a.renaming != b.renaming || a.madeDirs != b.madeDirs || a.steps.size() != b.steps.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.steps.size(); ++i) {
    if (a.steps[i].kind != b.steps[i].kind || a.steps[i].path != b.steps[i].path ||
        a.steps[i].replaces != b.steps[i].replaces) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const unsigned layout = data[0];
  std::vector<testing::ZipEntry> entries =
      Entries(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  if ((layout & 4) != 0) {
    entries.insert(entries.begin(), testing::ZipEntry{.name = "quorvel.exe", .data = "new app"});
  }

  const fuzz::ScratchDir& scratch = fuzz::Scratch();
  scratch.Empty();
  const stdfs::path top = scratch.path;
  const stdfs::path d = top / "D";
  const std::string installDir = d.string();
  WriteFile(top / "outside/canary.txt", "canary");
  WriteFile(d / "quorvel.exe", "old app");
  WriteFile(d / "lib/x.dll", "x2");
  WriteFile(d / "old.dat", "only in the old release");
  WriteFile(d / "user.ini", "the user's own");
  WriteFile(d / "docs/mine.txt", "the user's own");
  if ((layout & 2) != 0) stdfs::create_directory_symlink(top / "outside", d / "lnk");
  const std::string tmpDir = winpath::Join({installDir, "update", "v2"});
  const std::string zipPath = winpath::Join({tmpDir, "release.zip"});
  WriteFile(d / "update/v2/release.zip", testing::WriteZip(entries));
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
    WriteFile(d / "update/.installed", install::FormatInstalled(*previous));
  }
  const std::map<std::string, std::string> before = Snapshot(top);

  const Result<InstallJournal> plan = install::PlanInstall(zipPath, tmpDir, install::LayoutOf(installDir), previous);
  Check(Snapshot(top) == before, "planning wrote something");
  if (!plan) return 0;

  for (const std::string_view dir : fuzz::kInstallDirs) {
    for (const JournalStep& step : plan->steps) {
      Check(fuzz::StaysInDOutsideUpdate(dir, step.path), "a step of the plan leads out of D");
    }
    for (const std::string& made : plan->madeDirs) {
      Check(fuzz::StaysInDOutsideUpdate(dir, made), "a folder of the plan leads out of D");
    }
  }
  const std::optional<InstallJournal> journal = install::ParseJournal(install::FormatJournal(*plan));
  Check(journal && Same(*journal, *plan), "the plan's journal does not read back as the plan");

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
