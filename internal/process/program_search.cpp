#include "internal/process/program_search.h"

#include "internal/common/text.h"
#include "internal/common/winpath.h"

namespace quorvel::process {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

std::vector<std::string> SplitPathList(std::string_view value) {
  std::vector<std::string> entries;
  std::string entry;
  bool quoted = false;
  for (const char c : value) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      if (!entry.empty()) entries.push_back(std::move(entry));
      entry.clear();
    } else {
      entry += c;
    }
  }
  if (!entry.empty()) entries.push_back(std::move(entry));
  return entries;
}

bool IsAbsolute(std::string_view path) {
  const size_t volume = winpath::VolumeNameLength(path);
  if (volume == 0) return false;
  if (volume > 2 && IsSeparator(path[0]) && IsSeparator(path[1])) return true;
  return volume < path.size() && IsSeparator(path[volume]);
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
