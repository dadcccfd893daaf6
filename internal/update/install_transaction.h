// The install of a whole release (QUORVEL_INSTALL_SCOPE=release) as one transaction: after a
// crash or power cut at any point, the install directory D holds exactly the previous release or
// exactly the new one.
//
// Each new file REL is first written beside its target as REL.new and flushed; a file it
// replaces, and a file of the previous install that the new release lacks, go to REL.bak. The
// journal D\update\.journal says, before anything of that is written, what the transaction is
// about to do; the record of the new release is staged as D\update\.installed.next. Then the
// renames run, and renaming the staged record over D\update\.installed commits. The repair at
// the next start (RepairInterruptedInstall) finds the journal: before the commit it puts the whole
// previous set back, after it completes the set. REL.new and REL.bak are the launcher's working
// names: files of those names beside an installed file are taken for its own leftovers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/common/error.h"
#include "internal/update/install_record.h"

namespace quorvel::update {

// One step of the transaction, relative to D.
struct JournalStep {
  enum class Kind { Put, Drop };
  Kind kind = Kind::Put;
  std::string path;      // relative to D, "\"-separated
  bool replaces = false;  // Put: a file of that name was there, and goes to path.bak first
};

// What the transaction is about to do, as the journal holds it.
struct InstallJournal {
  bool renaming = false;          // false: new files being written; true: renames under way
  std::vector<JournalStep> steps;
  std::vector<std::string> madeDirs;  // directories the transaction makes, parents first
};

[[nodiscard]] std::string JournalPath(std::string_view installDir);
[[nodiscard]] std::string FormatJournal(const InstallJournal& journal);
[[nodiscard]] std::optional<InstallJournal> ParseJournal(std::string_view text);

// The transaction's plan: every file entry of the archive at zipPath (already checked, not yet
// unpacked into tmpDir) as a put, and every file of the previous install that the release lacks,
// and that still has its recorded identity, as a drop. Files the launcher did not install are
// never in it. Refused before anything is written: an entry that escapes tmpDir ("zip path
// escapes destination: NAME"), that is no plain relative path or lands in D\update, that takes
// another one's working name, or whose target in D is a directory; an archive without
// quorvel.exe at its top level; a D without quorvel.exe that the previous record does not list.
[[nodiscard]] Result<InstallJournal> PlanInstall(std::string_view zipPath, std::string_view tmpDir,
                                                 std::string_view installDir,
                                                 const std::optional<InstalledRelease>& previous);

// Runs the planned transaction with the files unpacked in tmpDir and commits record (its tag,
// URL, validators and archive digest given; files and leftovers filled in here). On failure
// before the commit the previous set is put back, as far as it can be, and the error returned.
// keepPrevious: the transaction stays open after its commit, the backups and the previous record
// (D\update\.installed.prev) kept, until RepairInterruptedInstall completes it or
// RollBackInstall undoes it; a crash before either is repaired by completing it.
[[nodiscard]] Status InstallSet(const InstallJournal& plan, std::string_view tmpDir,
                                std::string_view installDir, InstalledRelease& record,
                                bool keepPrevious);

// Whether D holds the journal of an interrupted transaction.
[[nodiscard]] bool HasJournal(std::string_view installDir);

// Finishes what the journal of D says was under way: completes a committed transaction, puts the
// previous set back otherwise. Goes as far as it can and returns the first failure; the journal
// stays until the repair is whole, so the next start tries again.
[[nodiscard]] Status RepairInterruptedInstall(std::string_view installDir);

// Undoes a transaction that committed with keepPrevious: the previous set and its record come
// back, and the files the new release added go. Fails, changing nothing, when there is no such
// transaction or one of its backups is gone (a later start completed it). Interrupted, it is
// finished by the repair at the next start. The caller holds the install directory's lock.
[[nodiscard]] Status RollBackInstall(std::string_view installDir);

}  // namespace quorvel::update
