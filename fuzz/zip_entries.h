// The archives that the extraction's and the install's fuzz targets build from their input: a
// list of entries spelled out byte by byte, which the test ZIP writer turns into a well-formed
// archive, so that the fuzzer explores names, kinds and clashes instead of the ZIP format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/zipwriter.h"

namespace quorvel::fuzz {

// The entries input describes, at most 64:
//   per entry: a kind byte, a name length byte, the name, a data length byte, the data
// (kind & 3: 0 a file, 1 a directory, 2 a file of an MS-DOS creator with attributes kind >> 2,
// 3 a Unix symbolic link; kind & 4 on a file: deflated). A name or data cut short by the end of
// the input is what is left of it; a last byte alone describes nothing.
inline std::vector<testing::ZipEntry> DescribedEntries(std::string_view input) {
  std::vector<testing::ZipEntry> entries;
  auto take = [&input](std::size_t n) {
    const std::string_view part = input.substr(0, n);
    input.remove_prefix(part.size());
    return part;
  };
  while (input.size() >= 2 && entries.size() < 64) {
    const auto kind = static_cast<unsigned char>(take(1)[0]);
    const std::string name(take(static_cast<unsigned char>(take(1)[0])));
    const std::string content(input.empty() ? std::string_view()
                                            : take(static_cast<unsigned char>(take(1)[0])));
    testing::ZipEntry entry;
    switch (kind & 3) {
      case 1:
        entry = testing::DirectoryEntry(name);
        break;
      case 2:
        entry = {.name = name, .data = content, .creatorSystem = 0,
                 .externalAttributes = static_cast<std::uint32_t>(kind >> 2)};
        break;
      case 3:
        entry = {.name = name, .data = content, .externalAttributes = 0120777u << 16};
        break;
      default:
        entry = {.name = name, .data = content};
        break;
    }
    if ((kind & 4) != 0 && (kind & 3) != 1) entry.method = 8;
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace quorvel::fuzz
