/*
 * Converts text between UTF-8 and UTF-16 and trims Unicode white space from UTF-8. DecodeUtf8
 * takes one step from the front of a text and reports the code point, the bytes used and whether
 * they were well-formed; Utf8ToUtf16 and TrimUnicodeSpace loop on it. The conversions report no
 * error: ill-formed parts become U+FFFD, so those parts cannot be converted back.
 */
#include "internal/common/utf.h"

namespace quorvel {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Expects a code point up to U+10FFFF. U+1F600 leaves 0xF600 after the subtraction, which gives
// the pair D83D DE00.
void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

Utf8Step DecodeUtf8(std::string_view text) {
  if (text.empty()) return {};
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  char32_t cp = 0;
  // Narrowing it keeps out overlong forms (after E0 and F0), encoded surrogates (after ED) and
  // values above U+10FFFF (after F4).
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {kReplacement, 1, false};
  }
  for (std::size_t used = 1; used < length; ++used) {
    // A broken sequence uses up only the bytes that fitted, at least one, so that the byte that
    // did not fit starts the next step: E2 82 41 gives one U+FFFD for two bytes, then "A".
    if (used >= text.size()) return {kReplacement, used, false};
    const auto next = static_cast<unsigned char>(text[used]);
    const unsigned char min = used == 1 ? lo : 0x80;
    const unsigned char max = used == 1 ? hi : 0xBF;
    if (next < min || next > max) return {kReplacement, used, false};
    cp = (cp << 6) | (next & 0x3F);
  }
  return {cp, length, true};
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // This is enough, as no step yields more UTF-16 units than it uses bytes.
  out.reserve(text.size());
  while (!text.empty()) {
    const Utf8Step step = DecodeUtf8(text);
    AppendUtf16(out, step.codePoint);
    text.remove_prefix(step.length);
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

bool IsUnicodeSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view TrimUnicodeSpace(std::string_view text) {
  for (;;) {
    if (text.empty()) return text;
    const Utf8Step d = DecodeUtf8(text);
    if (!d.wellFormed || !IsUnicodeSpace(d.codePoint)) break;
    text.remove_prefix(d.length);
  }
  while (!text.empty()) {
    // Goes back over at most three continuation bytes to where the last character should begin.
    // The length check below then stops at stray bytes: for a blank followed by 80, the step
    // decodes the blank with length 1 where 2 bytes remain, so nothing is removed.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    const Utf8Step d = DecodeUtf8(text.substr(start));
    if (!d.wellFormed || d.length != text.size() - start || !IsUnicodeSpace(d.codePoint)) break;
    text.remove_suffix(d.length);
  }
  return text;
}

}  // namespace quorvel
