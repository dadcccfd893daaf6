// A scratch folder for the fuzz targets that read or write files: made once per process in the
// temporary directory, emptied before each input, removed at exit.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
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

}  // namespace quorvel::fuzz
