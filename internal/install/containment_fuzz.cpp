// Fuzzes the containment rule of the extraction: a target that passes must stay below the
// destination after cleaning, on its volume, and must reach the system as that same path.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/common/utf.h"
#include "internal/common/winpath.h"
#include "internal/fs/fs.h"
#include "internal/install/extract_zip.h"

namespace {

using namespace quorvel;

// Destinations as the update manager makes them: below a drive or share root.
constexpr std::string_view kBases[] = {
    "C:\\A\\update\\beta", "C:/A/update/", "c:\\x\\..\\y", "\\\\srv\\share\\app\\update",
    "//srv/share/d", "D:\\", "\\\\?\\C:\\A", "\\\\.\\UNC\\srv\\share\\x",
};

void Check(bool condition) {
  if (!condition) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view base = kBases[static_cast<unsigned char>(input[0]) % std::size(kBases)];
  const std::size_t tailLength = static_cast<unsigned char>(input[1]) % 8;
  std::string_view rest = input.substr(2);
  const std::string_view tail = rest.substr(0, std::min(tailLength, rest.size()));
  const std::string_view name = rest.substr(tail.size());
  const std::string dstDir = std::string(base) + std::string(tail);

  const install::Destination destination = install::DestinationOf(dstDir);
  const std::string& cleaned = destination.cleaned;
  const std::size_t volume = winpath::VolumeNameLength(cleaned);
  // A root (or nothing below a volume) is no destination.
  if (cleaned.size() <= volume + 1 || winpath::Dir(cleaned) == cleaned) {
    return 0;
  }
  const auto target = install::ContainedTarget(destination, dstDir, name);
  if (!target) {
    return 0;
  }
  // Cleaning again changes nothing: the checked text is the final path.
  Check(winpath::Clean(*target) == *target);
  // The same volume, and below the destination element by element.
  Check(winpath::VolumeNameLength(*target) == volume);
  Check(target->compare(0, volume, cleaned, 0, volume) == 0);
  if (*target != cleaned) {
    Check(target->starts_with(destination.root));
    std::string_view below = std::string_view(*target).substr(destination.root.size());
    while (!below.empty()) {
      const std::size_t end = below.find('\\');
      const std::string_view element = below.substr(0, end);
      Check(!element.empty() && element != "." && element != "..");
      below = end == std::string_view::npos ? std::string_view() : below.substr(end + 1);
    }
  }
  // What Windows is handed is the destination's own literal path followed by the rest.
  if (target->find('\0') == std::string::npos) {
    const auto system = fs::ExtendedLengthPath(*target, "C:\\current");
    const auto systemDestination = fs::ExtendedLengthPath(cleaned, "C:\\current");
    Check(system.has_value() && systemDestination.has_value());
    Check(system->starts_with(*systemDestination));
    const std::u16string_view after = std::u16string_view(*system).substr(systemDestination->size());
    Check(after.empty() || after.front() == u'\\' || systemDestination->back() == u'\\');
    Check(after.find(u"\\..\\") == std::u16string_view::npos && !after.ends_with(u"\\.."));
  }
  return 0;
}
