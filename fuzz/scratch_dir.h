// A scratch folder for the fuzz targets that read or write files: made once per process in the
// temporary directory, emptied before each input, removed at exit; and the whole-file helpers
// they set it up and compare it with.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <system_error>

namespace quorvel::fuzz {

struct ScratchDir {
  std::filesystem::path path;

  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }

  // Removes everything in the folder, and the folder's own mode changes with it.
  void Empty() const {
    std::error_code error;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, error);
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
      std::filesystem::remove_all(entry.path(), error);
      if (error) std::abort();
    }
  }

  std::string operator/(const std::string& name) const { return (path / name).string(); }
};

// The process's one scratch folder.
inline const ScratchDir& Scratch() {
  static const ScratchDir dir;
  return dir;
}

// Creates or truncates path (and the folders it needs) with content; a file that cannot be
// written ends the process, since the input's checks would then test the wrong thing.
inline void WriteFile(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out.good()) {
    std::fprintf(stderr, "a scratch file could not be written: %s\n", path.string().c_str());
    std::abort();
  }
}

// The whole content of path; empty when it cannot be read.
inline std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether a Snapshot shows the last-write time of each file beside its content.
enum class WriteTimes { Left, Shown };

// Every entry below root, links not followed: its name relative to root, and its kind with (for
// a link) where it leads or (for a file) its content and, with WriteTimes::Shown, its last-write
// time. Two snapshots that compare equal saw the same tree.
inline std::map<std::string, std::string> Snapshot(const std::filesystem::path& root,
                                                   WriteTimes times = WriteTimes::Left) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string name = entry.path().lexically_relative(root).string();
    if (entry.is_symlink()) {
      entries[name] = "link to " + std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      entries[name] = "folder";
    } else {
      entries[name] = "file " + ReadWhole(entry.path());
      if (times == WriteTimes::Shown) {
        entries[name] += " " + std::to_string(entry.last_write_time().time_since_epoch().count());
      }
    }
  }
  return entries;
}

}  // namespace quorvel::fuzz
