// What the fuzz targets of the install transaction check of a journal, one read from D\update or
// one PlanInstall made: that it is the journal its text reads back as, and that every path it
// names stays in D outside D\update.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "fuzz/record_paths.h"
#include "internal/install/install_transaction.h"

namespace quorvel::fuzz {

// Whether a and b hold the same phase, steps and folders to make (keptFiles is no part of the
// journal's text and is not compared).
inline bool SameJournal(const install::InstallJournal& a, const install::InstallJournal& b) {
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

// Whether every path of journal (its steps' and its folders to make), joined to each of
// kInstallDirs, stays below D and outside D\update (StaysInDOutsideUpdate).
inline bool JournalStaysInD(const install::InstallJournal& journal) {
  for (const std::string_view installDir : kInstallDirs) {
    for (const install::JournalStep& step : journal.steps) {
      if (!StaysInDOutsideUpdate(installDir, step.path)) return false;
    }
    for (const std::string& dir : journal.madeDirs) {
      if (!StaysInDOutsideUpdate(installDir, dir)) return false;
    }
  }
  return true;
}

}  // namespace quorvel::fuzz
