/*
 * Converts a Windows environment block to a list of entries and back, and sees to it that such a
 * list names SYSTEMROOT. Both WithSystemRoot overloads run one template, so UTF-16 and byte
 * environments follow the same rule. No state is shared.
 */
#include "internal/process/environment.h"

#include <algorithm>

#include "internal/common/ascii.h"

namespace quorvel::process {
namespace {

template <typename Char>
bool NamesSystemRoot(std::basic_string_view<Char> entry) {
  // The "=" belongs to the prefix, so neither "SYSTEMROOTS=x" nor a bare "SYSTEMROOT" matches.
  return ascii::StartsWithFold(entry, "SYSTEMROOT=");
}

template <typename Char>
std::vector<std::basic_string<Char>> AppendSystemRoot(std::vector<std::basic_string<Char>> entries) {
  const bool present = std::ranges::any_of(entries, [](const std::basic_string<Char>& entry) {
    return NamesSystemRoot(std::basic_string_view<Char>(entry));
  });
  if (!present) {
    constexpr std::string_view kEmpty = "SYSTEMROOT=";
    // The iterator pair converts each ASCII char to Char.
    entries.emplace_back(kEmpty.begin(), kEmpty.end());
  }
  return entries;
}

}  // namespace

std::vector<std::u16string> WithSystemRoot(std::vector<std::u16string> entries) {
  return AppendSystemRoot(std::move(entries));
}

std::vector<std::string> WithSystemRoot(std::vector<std::string> entries) {
  return AppendSystemRoot(std::move(entries));
}

std::vector<std::u16string> ParseEnvironmentBlock(const char16_t* block) {
  std::vector<std::u16string> entries;
  if (block == nullptr) {
    return entries;
  }
  // "A=1" moves block by 4 units, past its NUL; a NUL found there ends the list.
  while (*block != u'\0') {
    std::u16string_view entry(block);
    entries.emplace_back(entry);
    block += entry.size() + 1;
  }
  return entries;
}

std::u16string MakeEnvironmentBlock(std::span<const std::u16string> entries) {
  std::u16string block;
  for (const std::u16string& entry : entries) {
    block += entry;
    block += u'\0';
  }
  // With entries, the last one's NUL already supplies the first of the two closing NULs.
  if (block.empty()) {
    block += u'\0';
  }
  block += u'\0';
  return block;
}

}  // namespace quorvel::process
