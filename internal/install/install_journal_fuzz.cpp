// libFuzzer target: the install journal, read and acted on. An input is a layout byte, then the
// text of D\update\.journal. Besides memory errors it checks:
// - a journal ParseJournal takes formats (FormatJournal) to a text that reads as the same
//   journal, and every path it names (steps and the folders it makes), joined to an install
//   directory D in the form handed to the system, lies below D and outside D\update;
// - the repair of it in a scratch folder. D holds the files of a previous release, what a new one
//   has staged or renamed so far (by the layout byte), a file of the user's that no record names
//   and a link to a folder outside D; beside D lies that folder, with a canary file (and copies of
//   it under the launcher's working names). The layout byte also picks which of the records
//   (.installed, .installed.prev, .installed.next) are there, listing the files with their true
//   identities, and whether they list the canary through the link. After
//   RepairTransaction(install::LayoutOf(D)), whatever it returns, the folder outside D holds exactly what it
//   held, byte for byte, nothing beside D was made or removed, and the user's file is as it was.
//
// The layout byte: bits 0-1 how far the new release got (0 staged, 1 quorvel.exe renamed into
// place, 2 every file renamed, 3 nothing staged); bit 2 .installed (the previous release's record,
// the new one's once every file is renamed), bit 3 .installed.prev, bit 4 .installed.next, bit 5
// the records list lnk\canary.txt too, bit 6 the journal is written before the staged files.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/install_journal.h"
#include "fuzz/scratch_dir.h"
#include "internal/install/layout.h"
#include "internal/common/winpath.h"
#include "internal/fs/fs.h"
#include "internal/install/install_record.h"
#include "internal/install/install_transaction.h"

namespace {

using namespace quorvel;
namespace stdfs = std::filesystem;
using fuzz::Check;
using install::InstallJournal;
using install::JournalStep;

std::set<std::string> Names(const stdfs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

struct Release {
  const char* path;  // relative to D
  const char* content;
};
constexpr Release kPrevious[] = {
    {"quorvel.exe", "old app"}, {"lib\\x.dll", "x2"}, {"old.dat", "only in the old release"}};
constexpr Release kNext[] = {
    {"quorvel.exe", "new app"}, {"lib\\x.dll", "x3"}, {"plugins\\p.dll", "p3"}};

std::string OnDisk(std::string_view rel) {
  std::string path(rel);
  for (char& c : path) c = c == '\\' ? '/' : c;
  return path;
}

// A record of the release scope listing the given files of D with the identities their files in
// D have (where: the file's name in D, relative).
install::InstalledRelease RecordOf(const std::string& installDir,
                                  const std::vector<std::pair<std::string, std::string>>& files,
                                  bool throughLink) {
  install::InstalledRelease record{.tag = "v1", .url = "https://example.test/a.zip",
                                  .archiveSHA256 = std::string(64, 'a'), .scope = install::InstallScope::Release};
  auto add = [&](const std::string& rel, const std::string& where) {
    const Result<fs::FileIdentity> identity = fs::IdentityOf(winpath::Join({installDir, where}));
    record.files.push_back({.path = rel, .sha256 = std::string(64, 'b'),
                            .identity = identity.value_or(fs::FileIdentity{})});
  };
  for (const auto& [rel, where] : files) add(rel, where);
  if (throughLink) add("lnk\\canary.txt", "lnk\\canary.txt");
  return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const unsigned layout = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  const std::optional<InstallJournal> journal = install::ParseJournal(text);
  if (journal) {
    const std::optional<InstallJournal> again =
        install::ParseJournal(install::FormatJournal(*journal));
    Check(again && fuzz::SameJournal(*again, *journal),
          "a journal read does not read back as itself");
    Check(fuzz::JournalStaysInD(*journal), "a step or a folder to make leads out of D");
  }

  // The repair, whatever the text: one that is no journal is removed and nothing else changes.
  const fuzz::ScratchDir& scratch = fuzz::Scratch();
  scratch.Empty();
  const stdfs::path top = scratch.path;
  const stdfs::path d = top / "D";
  const stdfs::path outside = top / "outside";
  const std::string installDir = d.string();
  for (const char* name : {"canary.txt", "canary.txt.bak", "canary.txt.new"}) {
    fuzz::WriteFile(outside / name, "canary, not the launcher's");
  }
  stdfs::create_directories(outside / "sub");
  stdfs::create_directories(d / "update");
  stdfs::create_directory_symlink(outside, d / "lnk");
  fuzz::WriteFile(d / "user.ini", "the user's own");

  const unsigned stage = layout & 3;
  const bool journalFirst = (layout & 64) != 0;
  if (journalFirst) fuzz::WriteFile(d / "update/.journal", text);
  std::vector<std::pair<std::string, std::string>> previous, next;
  for (const Release& file : kPrevious) {
    // Renamed to its backup once the new file of its name (or its drop) is renamed.
    const bool moved = stage == 2 || (stage == 1 && std::string_view(file.path) == "quorvel.exe");
    const std::string where = std::string(file.path) + (moved ? ".bak" : "");
    fuzz::WriteFile(d / OnDisk(where), file.content);
    previous.emplace_back(file.path, where);
  }
  if (stage != 3) {
    for (const Release& file : kNext) {
      const bool inPlace =
          stage == 2 || (stage == 1 && std::string_view(file.path) == "quorvel.exe");
      const std::string where = std::string(file.path) + (inPlace ? "" : ".new");
      fuzz::WriteFile(d / OnDisk(where), file.content);
      next.emplace_back(file.path, where);
    }
  }
  if (!journalFirst) fuzz::WriteFile(d / "update/.journal", text);
  const bool throughLink = (layout & 32) != 0;
  if ((layout & 4) != 0) {
    const bool committed = stage == 2 && (layout & 16) == 0;
    fuzz::WriteFile(d / "update/.installed",
                    install::FormatInstalled(RecordOf(installDir, committed ? next : previous,
                                                      throughLink)));
  }
  if ((layout & 8) != 0) {
    fuzz::WriteFile(d / "update/.installed.prev",
                    install::FormatInstalled(RecordOf(installDir, previous, throughLink)));
  }
  if ((layout & 16) != 0 && stage != 3) {
    fuzz::WriteFile(d / "update/.installed.next",
                    install::FormatInstalled(RecordOf(installDir, next, throughLink)));
  }

  const std::map<std::string, std::string> outsideBefore = fuzz::Snapshot(outside);
  const std::set<std::string> topBefore = Names(top);

  (void)install::RepairTransaction(install::LayoutOf(installDir));  // refused or done: the same checks hold

  Check(fuzz::Snapshot(outside) == outsideBefore, "the repair changed the folder outside D");
  Check(Names(top) == topBefore, "the repair made or removed something beside D");
  Check(stdfs::is_regular_file(stdfs::symlink_status(d / "user.ini")) &&
            fuzz::ReadWhole(d / "user.ini") == "the user's own",
        "the repair changed the user's file, which no record names");
  return 0;
}
