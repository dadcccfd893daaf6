// Quoting round trip under libFuzzer: the input is read as UTF-16 words (NUL units separate them,
// so words may hold anything else, unpaired surrogates included); joining and splitting them must
// give them back exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "internal/cmdline/cmdline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::u16string> words(1);
  for (size_t i = 0; i + 1 < size; i += 2) {
    const auto unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (unit == 0) {
      words.emplace_back();
    } else {
      words.back().push_back(unit);
    }
  }
  const std::u16string line = quorvel::cmdline::Join(words);
  if (quorvel::cmdline::Split(line, u"unused") != words) std::abort();
  return 0;
}
