// libFuzzer target: the reader of a Windows environment block and the SYSTEMROOT rule. The input
// is read as UTF-16 units (little-endian); two NUL units end it as the system ends a block.
// Besides memory errors it checks:
// - the entries are the block's texts up to the first empty one, none of them empty or holding
//   a NUL, and the block made of them is that part of the block (or the two NULs of no entries);
// - WithSystemRoot keeps every entry in its order and appends "SYSTEMROOT=" exactly when no
//   entry is named SYSTEMROOT, in UTF-16 and in UTF-8 alike.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "internal/common/ascii.h"
#include "internal/common/utf.h"
#include "internal/process/environment.h"

namespace {

template <typename Text>
void CheckSystemRoot(const std::vector<Text>& entries) {
  bool named = false;
  for (const Text& entry : entries) {
    named = named || quorvel::ascii::StartsWithFold(std::basic_string_view(entry), "SYSTEMROOT=");
  }
  const std::vector<Text> with = quorvel::process::WithSystemRoot(entries);
  if (with.size() != entries.size() + (named ? 0 : 1) ||
      !std::equal(entries.begin(), entries.end(), with.begin())) {
    std::abort();
  }
  if (!named && with.back() != Text{'S', 'Y', 'S', 'T', 'E', 'M', 'R', 'O', 'O', 'T', '='}) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string block = quorvel::fuzz::Utf16Units(data, size);
  block.append(2, u'\0');
  const std::vector<std::u16string> entries = quorvel::process::ParseEnvironmentBlock(block.c_str());

  std::u16string::size_type end = block.find(std::u16string_view(u"\0\0", 2));
  if (end == 0 || block.front() == u'\0') end = 0;  // an empty first text ends the block at once
  const std::u16string made = quorvel::process::MakeEnvironmentBlock(entries);
  if (entries.empty()) {
    if (end != 0 || made != std::u16string(2, u'\0')) std::abort();
  } else if (made != block.substr(0, end + 2)) {
    std::abort();
  }
  for (const std::u16string& entry : entries) {
    if (entry.empty() || entry.find(u'\0') != std::u16string::npos) std::abort();
  }
  if (quorvel::process::ParseEnvironmentBlock(made.c_str()) != entries) std::abort();

  CheckSystemRoot(entries);
  std::vector<std::string> narrow;
  for (const std::u16string& entry : entries) narrow.push_back(quorvel::Utf16ToUtf8(entry));
  CheckSystemRoot(narrow);
  return 0;
}
