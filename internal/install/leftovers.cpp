// Leftovers of the swap beside the installed file, and the install directory's write probe.
#include "internal/install/leftovers.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "internal/common/ascii.h"
#include "internal/common/system_error.h"
#include "internal/common/winpath.h"
#include "internal/fs/fs.h"

namespace quorvel::install {
namespace {

constexpr std::string_view kMark = ".leftover-";
constexpr std::size_t kDigits = 16;

// A name of its own for a leftover of path: the time in microseconds and a count, in hex, so
// that two starts (or one start twice) never pick the same one.
std::string LeftoverName(std::string_view path) {
  static std::atomic<std::uint32_t> count{0};
  const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  std::uint64_t stamp = (static_cast<std::uint64_t>(now.count()) << 8) ^ count++;
  std::string hex(kDigits, '0');
  for (std::size_t i = kDigits; i-- > 0; stamp >>= 4) hex[i] = "0123456789abcdef"[stamp & 15];
  return std::string(path) + std::string(kMark) + hex;
}

}  // namespace

bool IsLeftoverOf(std::string_view name, std::string_view base) {
  if (name.size() != base.size() + kMark.size() + kDigits ||
      !ascii::EqualFold(name.substr(0, base.size() + kMark.size()),
                        std::string(base) + std::string(kMark))) {
    return false;
  }
  for (char c : name.substr(base.size() + kMark.size())) {
    if (ascii::HexValue(c) < 0) return false;
  }
  return true;
}

Status RemoveOrMoveAside(std::string_view path) {
  const Status removed = fs::RemoveNow(path);
  if (removed || IsNotFound(removed.error())) {
    return {};
  }
  return fs::Rename(path, LeftoverName(path));
}

void RemoveMovedAside(std::string_view path) {
  const std::string dir = winpath::Dir(path);
  const Result<std::vector<fs::DirEntry>> entries = fs::ReadDir(dir);
  if (!entries) return;  // nothing known to remove; the next start looks again
  const std::string_view base = winpath::Base(path);
  for (const fs::DirEntry& entry : *entries) {
    if (!entry.isDirectory && IsLeftoverOf(entry.name, base)) {
      (void)fs::RemoveNow(winpath::Join({dir, entry.name}));  // still running: a later start
    }
  }
}

Status CheckInstallDirWritable(std::string_view installDir) {
  if (const Status probed = fs::ProbeWritable(installDir); !probed) {
    return Fail("install directory " + std::string(installDir) + " is not writable: " +
                probed.error().message +
                "; updates need an install the user may write, per user under "
                "%LOCALAPPDATA%\\Programs");
  }
  return {};
}

}  // namespace quorvel::install
