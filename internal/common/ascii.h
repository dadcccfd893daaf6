// ASCII letter case, control characters, blank trimming, hex digits and decimal numbers, the
// byte-wise rules of protocol names, header values, path prefixes and record fields. Bytes outside
// A-Z / a-z (UTF-8 sequences included) are never changed.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::ascii {

// c as a lower-case letter when it is an upper-case ASCII letter, otherwise unchanged. Works on
// the units of any character type (char, char16_t, wchar_t).
template <typename Char>
constexpr Char ToLower(Char c) {
  return c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

// c as an upper-case letter when it is a lower-case ASCII letter, otherwise unchanged.
template <typename Char>
constexpr Char ToUpper(Char c) {
  return c >= Char('a') && c <= Char('z') ? static_cast<Char>(c - Char('a') + Char('A')) : c;
}

// The text with its upper-case ASCII letters made lower-case.
inline std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ToLower(c);
  return out;
}

// Whether the first prefix.size() units of text equal prefix (ASCII), letters compared without
// regard to case.
template <typename Char>
constexpr bool StartsWithFold(std::basic_string_view<Char> text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ToLower(text[i]) != static_cast<Char>(ToLower(prefix[i]))) return false;
  }
  return true;
}

// Whether a and b are equal, ASCII letters compared without regard to case.
constexpr bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && StartsWithFold(a, b);
}

// The value of a hexadecimal digit (0-9, a-f, A-F), or -1 for any other byte.
constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The number that text spells in decimal digits, all of it: nothing when it is empty, holds any
// other byte (a sign, a blank) or is larger than 64 bits hold.
inline std::optional<std::uint64_t> ParseDecimal(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Whether c is an ASCII control character: a byte below 0x20, or DEL (0x7F). No field of the
// launcher's record files holds one (a line break would end its line; a CR or DEL shows as
// nothing).
constexpr bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7F'; }

// Whether text holds an ASCII control character (IsControl).
constexpr bool HasControl(std::string_view text) {
  for (const char c : text) {
    if (IsControl(c)) return true;
  }
  return false;
}

// Blank and tab: the white space that HTTP allows around header values and list entries.
inline constexpr std::string_view kBlanks = " \t";

// The text without the leading (TrimLeft), trailing (TrimRight) or both (Trim) bytes that are in
// set.
constexpr std::string_view TrimLeft(std::string_view text, std::string_view set = kBlanks) {
  const std::size_t first = text.find_first_not_of(set);
  return text.substr(first == std::string_view::npos ? text.size() : first);
}

constexpr std::string_view TrimRight(std::string_view text, std::string_view set = kBlanks) {
  const std::size_t last = text.find_last_not_of(set);
  return text.substr(0, last == std::string_view::npos ? 0 : last + 1);
}

constexpr std::string_view Trim(std::string_view text, std::string_view set = kBlanks) {
  return TrimRight(TrimLeft(text, set), set);
}

}  // namespace quorvel::ascii
