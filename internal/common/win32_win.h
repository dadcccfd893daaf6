// Win32 support shared by the Windows files: the UTF-16 texts of the W calls, to and from the
// core's; nothing portable here. On Windows wchar_t and char16_t are the same 16-bit units, so
// the views below only change the type.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "internal/common/utf.h"

namespace quorvel {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

// The text as the W calls take it, without a copy; valid while text lives unchanged.
inline const wchar_t* AsWide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}
inline wchar_t* AsWide(std::u16string& text) { return reinterpret_cast<wchar_t*>(text.data()); }

// A text of the W calls as the core's UTF-16, without a copy. The pointer form reads up to the
// first NUL.
inline std::u16string_view AsUtf16(std::wstring_view text) {
  return {reinterpret_cast<const char16_t*>(text.data()), text.size()};
}
inline const char16_t* AsUtf16(const wchar_t* text) {
  return reinterpret_cast<const char16_t*>(text);
}

// UTF-8 as the wide text of a W call; bytes that are not valid UTF-8 become U+FFFD.
inline std::wstring WideFromUtf8(std::string_view text) {
  const std::u16string wide = Utf8ToUtf16(text);
  return std::wstring(wide.begin(), wide.end());
}

// A wide text of a W call as UTF-8; unpaired surrogates become U+FFFD.
inline std::string Utf8FromWide(std::wstring_view text) { return Utf16ToUtf8(AsUtf16(text)); }

}  // namespace quorvel
