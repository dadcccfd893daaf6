// The install of a whole release (QUORVEL_INSTALL_SCOPE=release) as one transaction: after a
// crash or power cut at any point, the install directory D holds exactly the previous release or
// exactly the new one.
//
// Each new file REL is first written beside its target as REL.new and flushed; a file it
// replaces, and a file of the previous install that the new release lacks, go to REL.bak. The
// journal D\update\.journal says, before anything of that is written, what the transaction is
// about to do; the record of the new release is staged as D\update\.installed.next. Then the
// renames run, and renaming the staged record over D\update\.installed commits. The repair at
// the next start (RepairTransaction) finds the journal: before the commit it puts the whole
// previous set back, after it completes the set. REL.new and REL.bak are the launcher's working
// names: files of those names beside an installed file are taken for its own leftovers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/common/error.h"
#include "internal/install/install_record.h"
#include "internal/install/layout.h"

namespace quorvel::install {

// One step of the transaction, relative to D.
struct JournalStep {
  // Folder: a file of the previous install that becomes a folder; the folder is made as
  // path.new while the files are staged (the new files below it go there under their own
  // names), and renamed into place once the file (dropped before it) is out of the way.
  enum class Kind { Put, Drop, Folder };
  Kind kind = Kind::Put;
  std::string path;      // relative to D, "\"-separated
  // Put: something of that name was there, and goes to path.bak first (a folder of the previous
  // install too, once its recorded files, dropped before it, are in their backups).
  bool replaces = false;
};

// What the transaction is about to do, as the journal holds it.
struct InstallJournal {
  bool renaming = false;          // false: new files being written; true: renames under way
  // With renaming: a committed transaction being undone (RestorePreviousSet); a repair finishes
  // putting the previous set back, whatever the new release's files have become since.
  bool restoring = false;
  std::vector<JournalStep> steps;
  std::vector<std::string> madeDirs;  // directories the transaction makes, parents first
  // Not in the journal: files of the previous install that the release lacks and that stay, as
  // they are, listed by the new record too (the running launcher, which is never removed).
  std::vector<InstalledFile> keptFiles;
};

[[nodiscard]] std::string FormatJournal(const InstallJournal& journal);
[[nodiscard]] std::optional<InstallJournal> ParseJournal(std::string_view text);

// The transaction's plan: every file entry of the archive at zipPath (already checked, not yet
// unpacked into stagingDir) as a put, and every file of the previous install that the release lacks,
// and that still has its recorded identity, as a drop; the previous record's paths must have been
// proved (ProveRecord). Files the launcher did not install are never in it, nor is launcherName
// (the running launcher's file at the top of D), which stays as a kept file. A folder of the
// previous install that is a file in the release is replaced in the transaction (its recorded
// files dropped first), and so is a file that becomes a folder. Refused before anything is
// written: an entry that escapes stagingDir ("zip path escapes destination: NAME"), that is no plain
// relative path or lands in D\update, that reaches its target through a link, that takes another
// one's working name, that names the same file in D as another ("zip entries "A" and "B" name one
// file in D"), or whose target in D is a folder holding files the launcher did not install (or a
// file it did not install below which the release puts files); an archive without quorvel.exe at
// its top level; a D without quorvel.exe that the previous record does not list.
[[nodiscard]] Result<InstallJournal> PlanInstall(std::string_view zipPath,
                                                 std::string_view stagingDir,
                                                 const InstallLayout& layout,
                                                 const std::optional<InstalledRelease>& previous,
                                                 std::string_view launcherName = {});

// Runs the planned transaction with the files unpacked in stagingDir and commits record (its tag,
// URL, validators and archive digest given; files and leftovers filled in here; leftovers of the
// previous record that are still there and belong to a file of the new one stay listed).
// First, before anything in D is written, the unpacked files must be distinct files ("zip
// entries "A" and "B" name one file in D": two names, one of them an 8.3 alias of the other,
// that the volume takes for one file). On failure
// before the commit the previous set is put back, as far as it can be, and the error returned.
// keepPrevious: the transaction stays open after its commit, the backups and the previous record
// (D\update\.installed.prev) kept, until RepairTransaction completes it or
// RestorePreviousSet undoes it; a crash before either is repaired by completing it.
[[nodiscard]] Status InstallSet(const InstallJournal& plan, std::string_view stagingDir,
                                const InstallLayout& layout, InstalledRelease& record,
                                bool keepPrevious);

// Whether D holds the journal of an interrupted transaction.
[[nodiscard]] bool HasJournal(const InstallLayout& layout);

// Finishes what the journal of D says was under way: completes a committed transaction, puts the
// previous set back otherwise. Goes as far as it can and returns the first failure; the journal
// stays until the repair is whole, so the next start tries again.
// Only a journal that is the launcher's own is acted on, every line of it proved first: each path
// passes ProveInD; a put's staged file is one the launcher wrote after the journal (staging), or
// has the identity that the staged record (D\update\.installed.next; after the commit the record)
// lists for it; a drop is listed, with the identity its file or backup has, by the record the
// transaction replaces (D\update\.installed.prev). Any other journal is foreign: it is removed,
// nothing else in D changes, and the error says "install journal PATH is not the launcher's own:
// REASON; nothing of it was done".
[[nodiscard]] Status RepairTransaction(const InstallLayout& layout);

// Undoes a transaction that committed with keepPrevious: the previous set and its record come
// back, and the files the new release added go. Fails, changing nothing, when there is no such
// transaction, one of its backups is gone (a later start completed it) or the journal is not
// proved the launcher's own (as for the repair). Interrupted, it is
// finished by the repair at the next start. The caller holds the install directory's lock.
[[nodiscard]] Status RestorePreviousSet(const InstallLayout& layout);

}  // namespace quorvel::install
