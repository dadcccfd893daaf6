/*
 * Pure text work for a program lookup: splitting a PATH value, telling bare names from paths, and
 * wording the two failures. Nothing here reads the environment or the disk, so results depend on
 * the arguments alone.
 */
#include "internal/process/program_search.h"

#include "internal/common/text.h"
#include "internal/common/winpath.h"

namespace quorvel::process {

std::vector<std::string> SplitPathList(std::string_view value) {
  std::vector<std::string> entries;
  std::string entry;
  // An unclosed quote stays in force to the end, so later semicolons become part of the last
  // entry.
  bool quoted = false;
  for (const char c : value) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      if (!entry.empty()) entries.push_back(std::move(entry));
      // A moved-from string has an unspecified value, so it is cleared before reuse.
      entry.clear();
    } else {
      entry += c;
    }
  }
  if (!entry.empty()) entries.push_back(std::move(entry));
  return entries;
}

bool IsBareName(std::string_view program) {
  return program.find_first_of("\\/:") == std::string_view::npos;
}

std::string NotFoundMessage(std::string_view name) {
  return "exec: " + GoQuote(name) + ": executable file not found in %PATH%";
}

std::string FoundInCurrentDirMessage(std::string_view name) {
  return "exec: " + GoQuote(name) + ": cannot run executable found relative to current directory";
}

}  // namespace quorvel::process
