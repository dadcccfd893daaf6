// The Win32 errors of system_error.h: texts for Win32 codes and NTSTATUS values; nothing portable
// here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/common/system_error.h"

namespace quorvel {

// Windows: "op path: TEXT" with the system's text for a Win32 error code (FormatMessageW, US
// English first, then the default language, then "Windows error N"), trailing line break removed;
// the code is kept as the error's systemCode.
[[nodiscard]] Error ErrorFromWin32(std::string_view op, std::string_view path,
                                   std::uint32_t code);

// The system's text for a Win32 error code, as ErrorFromWin32 words it.
[[nodiscard]] std::string Win32ErrorText(std::uint32_t code);

// "NTSTATUS 0xXXXXXXXX" for a status of the native API (CNG reports these; the message tables have
// no text for most of them).
[[nodiscard]] std::string NtStatusText(std::int32_t status);

}  // namespace quorvel
