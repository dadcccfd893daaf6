// Win32 pieces of the process start, declared for the Windows tests; nothing portable here.
#pragma once

#include <windows.h>

#include <array>

#include "internal/common/error.h"

namespace quorvel::process {

// The started program's standard input, output and error: each its own inheritable handle to the
// null device, input opened for reading, output and error for writing. Closed when destroyed.
struct NullStdHandles {
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  HANDLE error = nullptr;

  NullStdHandles() = default;
  NullStdHandles(const NullStdHandles&) = delete;
  NullStdHandles& operator=(const NullStdHandles&) = delete;
  ~NullStdHandles();

  // The handles the child inherits, and no others: exactly these three.
  std::array<HANDLE, 3> InheritList() const { return {input, output, error}; }
};

// Opens the three handles; fails with "open NUL: reason".
[[nodiscard]] Status OpenNullStdHandles(NullStdHandles& handles);

}  // namespace quorvel::process
