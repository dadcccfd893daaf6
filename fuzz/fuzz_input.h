// How the fuzz targets read their input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvel::fuzz {

// The input as UTF-16 units, little-endian, as Windows hands over its texts (an odd last byte
// is left out).
inline std::u16string Utf16Units(const std::uint8_t* data, std::size_t size) {
  std::u16string units;
  units.reserve(size / 2);
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  }
  return units;
}

}  // namespace quorvel::fuzz
