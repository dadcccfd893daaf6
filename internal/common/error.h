// The one error value of the launcher: a message text, worded like the platform.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

namespace quorvel {

// An error carries one message text; callers test for presence and print it. Platform errors
// keep the platform's wording; file-system errors read "op path: reason" (for example
// "open C:\A\x: Access is denied."). An error built from a system call also keeps the platform's
// code (a Win32 code or an errno value), for the few places that must tell kinds apart (see
// IsNotFound in system_error.h); the message is what is shown.
struct Error {
  std::string message;
  std::uint32_t systemCode = 0;  // 0: not from a system call
};

template <typename T>
using Result = std::expected<T, Error>;

// The result of an operation that yields nothing but may fail.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected(Error{std::move(message)});
}

}  // namespace quorvel

// TRY(expr): evaluates a Result or Status; on error returns it from the enclosing function,
// otherwise yields the value (void for a Status).
#define TRY(expr)                                                    \
  __extension__({                                                   \
    auto&& quorvel_try_result_ = (expr);                             \
    if (!quorvel_try_result_) {                                      \
      return std::unexpected(std::move(quorvel_try_result_).error()); \
    }                                                                \
    std::move(quorvel_try_result_).value();                          \
  })
