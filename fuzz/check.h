// How a fuzz target reports a property that does not hold for an input: the property's words on
// standard error, then abort(), which libFuzzer records as a crash and saves the input of.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace quorvel::fuzz {

// Ends the process with "property does not hold: what" when condition is false.
inline void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "property does not hold: %s\n", what);
    std::abort();
  }
}

}  // namespace quorvel::fuzz
