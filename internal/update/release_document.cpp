#include "internal/update/release_document.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/common/ascii.h"

namespace quorvel::update {
namespace {

// Bounds that keep the memory of reading an answer small whatever the server sends. A real
// release record is a few KiB, its release notes included. The reader holds only the strings it
// keeps (the tag, and the name, URL and digest of the asset being read and of the kept ones),
// each at most kStringLimit bytes: no tag that long names a directory, no URL that long is
// served, and a digest that long is not one.
constexpr std::size_t kDocumentLimit = std::size_t{4} << 20;
constexpr std::size_t kAssetLimit = 65536;
constexpr std::size_t kStringLimit = 65536;
// A member name longer than this cannot fold onto any name the reader matches (the longest,
// "browser_download_url", has 20 letters of at most 3 bytes each): only this much of one is kept.
constexpr std::size_t kKeyLimit = 64;
// Significant digits of a number that decide whether it overflows a double.
constexpr std::size_t kNumberDigits = 800;

enum class Field { None, TagName, Assets, Name, URL, Digest };
enum class Where { Top, Release, Assets, Asset, Done };
enum class Kind { Null, Bool, Number, String, Object, Array };

// Folds letter case as a case-blind match of member names needs: ASCII letters, and the two
// non-ASCII letters that fold onto ASCII ones (U+017F long s, U+212A Kelvin sign).
std::string FoldCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, 2) == "\xC5\xBF") {
      out += 's';
      i += 1;
    } else if (text.substr(i, 3) == "\xE2\x84\xAA") {
      out += 'k';
      i += 2;
    } else {
      out += ascii::ToLower(text[i]);
    }
  }
  return out;
}

struct Member {
  std::string_view name;
  Field field;
};
constexpr Member kReleaseMembers[] = {{"tag_name", Field::TagName}, {"assets", Field::Assets}};
constexpr Member kAssetMembers[] = {
    {"name", Field::Name}, {"browser_download_url", Field::URL}, {"digest", Field::Digest}};

template <std::size_t N>
Field Match(const Member (&members)[N], std::string_view key) {
  for (const Member& m : members) {
    if (m.name == key) return m.field;
  }
  const std::string folded = FoldCase(key);
  for (const Member& m : members) {
    if (m.name == folded) return m.field;
  }
  return Field::None;
}

std::string_view MemberName(Field field) {
  switch (field) {
    case Field::TagName: return "tag_name";
    case Field::Assets: return "assets";
    case Field::Name: return "name";
    case Field::URL: return "browser_download_url";
    case Field::Digest: return "digest";
    case Field::None: break;
  }
  return "";
}

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return "bool";
    case Kind::Number: return "number";
    case Kind::String: return "string";
    case Kind::Object: return "object";
    case Kind::Array: return "array";
  }
  return "";
}

// The document's bytes as they come: from memory, or from a response body a chunk at a time.
struct JsonInput {
  std::string_view held;                 // bytes not taken yet
  https::Response* response = nullptr;   // more of them, when set
  std::array<char, 32 * 1024>* buffer = nullptr;
  std::size_t total = 0;                 // decoded bytes of the response so far
  std::size_t taken = 0;                 // bytes taken, for the messages
  std::optional<Error> readError;        // a failed read, or the size limit: the end of input

  // The next byte, or -1 at the end.
  int Peek() {
    if (held.empty() && !Refill()) return -1;
    return static_cast<unsigned char>(held.front());
  }
  void Take() {
    held.remove_prefix(1);
    ++taken;
  }
  bool Refill() {
    if (response == nullptr || readError) return false;
    Result<std::size_t> n =
        https::Read(*response, std::as_writable_bytes(std::span(*buffer)));
    if (!n) {
      readError = n.error();
      return false;
    }
    total += *n;
    if (total > kDocumentLimit) {
      readError = Error{"release document larger than " + std::to_string(kDocumentLimit >> 20) +
                        " MiB"};
      return false;
    }
    if (*n == 0) {
      response = nullptr;
      return false;
    }
    held = std::string_view(buffer->data(), *n);
    return true;
  }
  void SkipSpace() {
    for (int c = Peek(); c == ' ' || c == '\t' || c == '\n' || c == '\r'; c = Peek()) Take();
  }
};

// What the record reader makes of the values as they stream by: it fills the record, skips what
// it does not read, and holds the strings it keeps and nothing else.
struct RecordReader {
  ReleaseInfo& out;
  std::span<const std::string> keep;  // the asset names kept; empty: every asset
  std::vector<Where> where{Where::Top};
  Field field = Field::None;  // the member whose value comes next
  std::size_t skipDepth = 0;  // > 0 while inside a container that is being skipped
  ReleaseAsset asset;         // the asset being read
  Field assetCut = Field::None;  // a member of it that was longer than kStringLimit
  std::size_t assets = 0;     // elements of the current "assets"
  std::vector<bool> kept;     // per name of keep: its first asset is in the record already
  bool isNull = false;        // the value read was null: no release
  std::optional<std::string> typeError;  // the first value of a wrong type or a kept one too long
  std::optional<std::string> limitError;  // ends the reading at once

  void WrongType(Kind kind, std::string_view what) {
    if (!typeError) {
      typeError = "json: cannot read " + std::string(KindName(kind)) + " as " + std::string(what);
    }
    if (kind == Kind::Object || kind == Kind::Array) skipDepth = 1;
  }

  void Skip(Kind kind) {
    if (kind == Kind::Object || kind == Kind::Array) skipDepth = 1;
  }

  // Where the string value that comes next goes, or nullptr when it is not kept.
  std::string* Target() {
    if (skipDepth > 0) return nullptr;
    if (where.back() == Where::Release && field == Field::TagName) return &out.TagName;
    if (where.back() != Where::Asset) return nullptr;
    switch (field) {
      case Field::Name: return &asset.Name;
      case Field::URL: return &asset.URL;
      case Field::Digest: return &asset.digest;
      default: return nullptr;
    }
  }

  void TooLong(Field member) {
    if (!typeError) {
      typeError = "release document: \"" + std::string(MemberName(member)) +
                  "\" longer than " + std::to_string(kStringLimit) + " bytes";
    }
  }

  // A kept string value was longer than kStringLimit: an error for the tag at once, for an
  // asset's member only when that asset is kept.
  void Cut() {
    if (where.back() == Where::Release) {
      TooLong(Field::TagName);
    } else if (assetCut == Field::None) {
      assetCut = field;
    }
  }

  // An asset is complete: into the record when it is the first of a kept name. A name cut short
  // is no kept name (each is shorter than the bound).
  void Finish() {
    bool any = false;
    if (keep.empty()) {
      any = true;
    } else if (assetCut != Field::Name) {
      for (std::size_t i = 0; i < keep.size(); ++i) {
        if (!kept[i] && asset.Name == keep[i]) {
          kept[i] = true;
          any = true;
        }
      }
    }
    if (any) {
      if (assetCut != Field::None) TooLong(assetCut);
      out.Assets.push_back(std::move(asset));
    }
    asset = {};
    assetCut = Field::None;
  }

  // A value begins (a scalar, or the start of an object or an array). A kept string is in its
  // target already.
  void Value(Kind kind) {
    if (skipDepth > 0) {
      if (kind == Kind::Object || kind == Kind::Array) ++skipDepth;
      return;
    }
    switch (where.back()) {
      case Where::Top:
        if (kind == Kind::Object) {
          where.back() = Where::Done;
          where.push_back(Where::Release);
        } else if (kind == Kind::Null) {
          isNull = true;
          where.back() = Where::Done;
        } else {
          WrongType(kind, "the release object");
          where.back() = Where::Done;
        }
        return;
      case Where::Release:
        if (field == Field::TagName) {
          if (kind == Kind::Null) {
            out.TagName.clear();
          } else if (kind != Kind::String) {
            WrongType(kind, "the string member \"tag_name\"");
          }
        } else if (field == Field::Assets) {
          out.Assets.clear();
          assets = 0;
          kept.assign(keep.size(), false);
          if (kind == Kind::Array) {
            where.push_back(Where::Assets);
          } else if (kind != Kind::Null) {
            WrongType(kind, "the array member \"assets\"");
          }
        } else {
          Skip(kind);
        }
        return;
      case Where::Assets:
        if (kind == Kind::Object || kind == Kind::Null) {
          if (assets == kAssetLimit) {
            limitError = "release document lists more than " + std::to_string(kAssetLimit) +
                         " assets";
            return;
          }
          ++assets;
          asset = {};
          if (kind == Kind::Object) {
            where.push_back(Where::Asset);
          } else {
            Finish();
          }
        } else {
          WrongType(kind, "an element of \"assets\" (an object)");
        }
        return;
      case Where::Asset:
        if (field == Field::Name || field == Field::URL || field == Field::Digest) {
          if (kind == Kind::Null) {
            Target()->clear();
          } else if (kind != Kind::String) {
            WrongType(kind, "the string member \"" + std::string(MemberName(field)) + "\"");
          }
        } else {
          Skip(kind);
        }
        return;
      case Where::Done:
        return;
    }
  }

  // An object or an array ends.
  void End() {
    if (skipDepth > 0) {
      --skipDepth;
    } else if (where.size() > 1) {
      if (where.back() == Where::Asset) Finish();
      where.pop_back();
    }
  }

  void Key(std::string_view name, bool cut) {
    if (skipDepth > 0) return;
    field = cut                             ? Field::None
            : where.back() == Where::Release ? Match(kReleaseMembers, name)
            : where.back() == Where::Asset   ? Match(kAssetMembers, name)
                                             : Field::None;
  }
};

// The open containers of a value, innermost last, a bit each (an object or an array): nesting is
// bounded only by the document's size. Kept in blocks that are never moved, so that growing the
// stack never holds it twice.
struct Containers {
  static constexpr std::size_t kBlockBits = std::size_t{64} << 10;
  std::vector<std::unique_ptr<std::array<std::uint64_t, kBlockBits / 64>>> blocks;
  std::size_t size = 0;

  void Push(bool object) {
    if (size == blocks.size() * kBlockBits) {
      blocks.push_back(std::make_unique<std::array<std::uint64_t, kBlockBits / 64>>());
    }
    std::uint64_t& word = (*blocks[size / kBlockBits])[size % kBlockBits / 64];
    const std::uint64_t bit = std::uint64_t{1} << (size % 64);
    word = object ? word | bit : word & ~bit;
    ++size;
  }
  bool Back() const {
    const std::size_t at = size - 1;
    return ((*blocks[at / kBlockBits])[at % kBlockBits / 64] >> (at % 64)) & 1;
  }
  void Pop() { --size; }
  bool Empty() const { return size == 0; }
};

// The JSON syntax, read a byte at a time, without recursion (nesting is bounded only by the
// document's size), handing each value to the record reader.
struct JsonReader {
  JsonInput& in;
  RecordReader& record;
  std::optional<std::string> syntaxError;
  std::string key;

  bool Syntax(std::string_view what) {
    if (!syntaxError) {
      syntaxError = "json: syntax error at byte " + std::to_string(in.taken) + ": " +
                    std::string(what);
    }
    return false;
  }
  bool Unexpected() {
    const int c = in.Peek();
    if (c < 0) return Syntax("unexpected end of input");
    if (c >= 0x20 && c < 0x7F) return Syntax("unexpected '" + std::string(1, char(c)) + "'");
    return Syntax("unexpected byte " + std::to_string(c));
  }
  bool Expect(int c) {
    if (in.Peek() != c) return Unexpected();
    in.Take();
    return true;
  }

  bool Literal(std::string_view word) {
    for (char c : word) {
      if (!Expect(c)) return false;
    }
    return true;
  }

  int Hex() {
    const int c = in.Peek();
    int v = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (v < 0) return Unexpected(), -1;
    in.Take();
    return v;
  }
  // The four hex digits after "\u".
  long Code() {
    long code = 0;
    for (int i = 0; i < 4; ++i) {
      const int v = Hex();
      if (v < 0) return -1;
      code = code * 16 + v;
    }
    return code;
  }

  static void Append(std::string* out, std::size_t limit, bool& cut, std::string_view bytes) {
    if (out == nullptr) return;
    if (out->size() + bytes.size() > limit) {
      cut = true;
      return;
    }
    out->append(bytes);
  }

  static void AppendCode(std::string* out, std::size_t limit, bool& cut, long code) {
    char bytes[4];
    std::size_t n = 0;
    if (code < 0x80) {
      bytes[n++] = static_cast<char>(code);
    } else if (code < 0x800) {
      bytes[n++] = static_cast<char>(0xC0 | (code >> 6));
      bytes[n++] = static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      bytes[n++] = static_cast<char>(0xE0 | (code >> 12));
      bytes[n++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      bytes[n++] = static_cast<char>(0x80 | (code & 0x3F));
    } else {
      bytes[n++] = static_cast<char>(0xF0 | (code >> 18));
      bytes[n++] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      bytes[n++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      bytes[n++] = static_cast<char>(0x80 | (code & 0x3F));
    }
    Append(out, limit, cut, std::string_view(bytes, n));
  }

  // A string after its opening quote, checked whole (escapes, UTF-8, no control characters);
  // its decoded bytes go into out when it is set, up to limit bytes (cut: there were more).
  bool String(std::string* out, std::size_t limit, bool& cut) {
    for (;;) {
      const int c = in.Peek();
      if (c < 0) return Unexpected();
      if (c == '"') {
        in.Take();
        return true;
      }
      if (c < 0x20) return Syntax("control character in a string");
      if (c == '\\') {
        in.Take();
        const int e = in.Peek();
        const char* simple = nullptr;
        switch (e) {
          case '"': simple = "\""; break;
          case '\\': simple = "\\"; break;
          case '/': simple = "/"; break;
          case 'b': simple = "\b"; break;
          case 'f': simple = "\f"; break;
          case 'n': simple = "\n"; break;
          case 'r': simple = "\r"; break;
          case 't': simple = "\t"; break;
          case 'u': break;
          default: return Unexpected();
        }
        in.Take();
        if (simple != nullptr) {
          Append(out, limit, cut, simple);
          continue;
        }
        long code = Code();
        if (code < 0) return false;
        if (code >= 0xDC00 && code <= 0xDFFF) return Syntax("a low surrogate without a high one");
        if (code >= 0xD800 && code <= 0xDBFF) {
          if (!Expect('\\') || !Expect('u')) return false;
          const long low = Code();
          if (low < 0) return false;
          if (low < 0xDC00 || low > 0xDFFF) return Syntax("a high surrogate without a low one");
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        AppendCode(out, limit, cut, code);
        continue;
      }
      if (c < 0x80) {
        in.Take();
        const char byte = static_cast<char>(c);
        Append(out, limit, cut, std::string_view(&byte, 1));
        continue;
      }
      // UTF-8 as RFC 3629 has it: no overlong forms, no surrogates, nothing above U+10FFFF.
      char bytes[4] = {static_cast<char>(c)};
      int length = 0;
      int low = 0x80, high = 0xBF;
      if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
      } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
      } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
      } else {
        return Syntax("ill-formed UTF-8 in a string");
      }
      in.Take();
      for (int i = 1; i < length; ++i) {
        const int next = in.Peek();
        if (next < low || next > high) {
          return next < 0 ? Unexpected() : Syntax("ill-formed UTF-8 in a string");
        }
        low = 0x80;
        high = 0xBF;
        bytes[i] = static_cast<char>(next);
        in.Take();
      }
      Append(out, limit, cut, std::string_view(bytes, static_cast<std::size_t>(length)));
    }
  }

  // A number as JSON writes it; one too large for a double is an error. Its value is not kept.
  bool Number() {
    std::string digits;  // the significant digits, the first kNumberDigits of them
    long long scale = 0;  // the value is 0.DIGITS times ten to this, while it is not zero
    long long exponent = 0;
    auto digit = [&](bool fraction) {
      const int c = in.Peek();
      if (c == '0' && digits.empty()) {
        if (fraction) --scale;
      } else {
        if (digits.size() < kNumberDigits) digits += static_cast<char>(c);
        if (!fraction) ++scale;
      }
      in.Take();
    };
    auto isDigit = [&] { return in.Peek() >= '0' && in.Peek() <= '9'; };
    if (in.Peek() == '-') in.Take();
    if (in.Peek() == '0') {
      in.Take();
    } else if (isDigit()) {
      while (isDigit()) digit(false);
    } else {
      return Unexpected();
    }
    if (in.Peek() == '.') {
      in.Take();
      if (!isDigit()) return Unexpected();
      while (isDigit()) digit(true);
    }
    if (in.Peek() == 'e' || in.Peek() == 'E') {
      in.Take();
      bool negative = false;
      if (in.Peek() == '+' || in.Peek() == '-') {
        negative = in.Peek() == '-';
        in.Take();
      }
      if (!isDigit()) return Unexpected();
      while (isDigit()) {
        exponent = std::min<long long>(exponent * 10 + (in.Peek() - '0'), 1LL << 40);
        in.Take();
      }
      if (negative) exponent = -exponent;
    }
    if (digits.empty()) return true;  // zero
    const long long magnitude = scale + exponent;  // the value lies in [0.1, 1) times 10^this
    if (magnitude <= 308) return true;
    if (magnitude > 309) return Syntax("number overflows a double");
    const std::string text = "0." + digits + "e" + std::to_string(magnitude);
    double value = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), value).ec ==
        std::errc::result_out_of_range) {
      return Syntax("number overflows a double");
    }
    return true;
  }

  // One value (white space before it skipped), with everything inside it.
  bool Value() {
    Containers objects;
    in.SkipSpace();
    for (;;) {
      // A value begins.
      const int c = in.Peek();
      bool ended = true;  // a scalar, or an empty container: complete at once
      if (c == '{' || c == '[') {
        in.Take();
        const bool object = c == '{';
        record.Value(object ? Kind::Object : Kind::Array);
        objects.Push(object);
        in.SkipSpace();
        if (in.Peek() == (object ? '}' : ']')) {
          in.Take();
          record.End();
          objects.Pop();
        } else if (object) {
          if (!MemberName()) return false;
          ended = false;
        } else {
          ended = false;
        }
      } else if (c == '"') {
        in.Take();
        bool cut = false;
        std::string* target = record.Target();
        if (target != nullptr) target->clear();
        if (!String(target, kStringLimit, cut)) return false;
        if (cut) record.Cut();
        record.Value(Kind::String);
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        if (!Number()) return false;
        record.Value(Kind::Number);
      } else if (c == 't' || c == 'f') {
        if (!Literal(c == 't' ? "true" : "false")) return false;
        record.Value(Kind::Bool);
      } else if (c == 'n') {
        if (!Literal("null")) return false;
        record.Value(Kind::Null);
      } else {
        return Unexpected();
      }
      if (record.limitError) return false;
      if (!ended) {
        in.SkipSpace();
        continue;
      }
      // After a complete value: the next member or element, or the ends of containers.
      for (;;) {
        if (objects.Empty()) return true;
        in.SkipSpace();
        const bool object = objects.Back();
        const int next = in.Peek();
        if (next == ',') {
          in.Take();
          in.SkipSpace();
          if (object && !MemberName()) return false;
          in.SkipSpace();
          break;
        }
        if (next != (object ? '}' : ']')) return Unexpected();
        in.Take();
        record.End();
        objects.Pop();
      }
    }
  }

  // A member's name and its colon; the white space before the name is skipped already.
  bool MemberName() {
    if (!Expect('"')) return false;
    key.clear();
    bool cut = false;
    if (!String(&key, kKeyLimit, cut)) return false;
    record.Key(key, cut);
    in.SkipSpace();
    return Expect(':');
  }
};

// A UTF-8 byte order mark at the start of the input is skipped; a mark cut short is a syntax
// error at its first byte that differs.
bool SkipByteOrderMark(JsonReader& reader) {
  if (reader.in.Peek() != 0xEF) return true;
  reader.in.Take();
  return reader.Expect(0xBB) && reader.Expect(0xBF);
}

// Reads the first value of the input as a release record.
Result<ReleaseInfo> ReadRecord(JsonInput& in, std::span<const std::string> keep) {
  ReleaseInfo info;
  RecordReader record{.out = info, .keep = keep};
  record.kept.assign(keep.size(), false);
  JsonReader reader{.in = in, .record = record};
  if (SkipByteOrderMark(reader)) reader.Value();
  // A read that failed cut the document short: its error says why, not the syntax's.
  if (in.readError) return std::unexpected(*in.readError);
  if (record.limitError) return Fail(*record.limitError);
  if (reader.syntaxError) return Fail(*reader.syntaxError);
  if (record.typeError) return Fail(*record.typeError);
  return info;
}

// Reads the first value of the input as a release list: an array whose elements are each read
// by a record reader of their own (null elements left out), or null. The bounds of one document
// hold for the whole list, and at most limit releases.
Result<std::vector<ReleaseInfo>> ReadList(JsonInput& in, std::size_t limit,
                                          std::span<const std::string> keep) {
  std::vector<ReleaseInfo> releases;
  std::optional<std::string> error;  // the first element's record error, or the list's own
  std::optional<std::string> limitError;
  std::optional<std::string> syntaxError;
  std::size_t assets = 0;
  auto finish = [&]() -> Result<std::vector<ReleaseInfo>> {
    if (in.readError) return std::unexpected(*in.readError);
    if (limitError) return Fail(*limitError);
    if (syntaxError) return Fail(*syntaxError);
    if (error) return Fail(*error);
    return std::move(releases);
  };
  // The list's own syntax goes through a reader that keeps nothing.
  ReleaseInfo none;
  RecordReader skipper{.out = none, .keep = keep, .where = {Where::Done}};
  JsonReader list{.in = in, .record = skipper};
  auto fail = [&] {
    syntaxError = list.syntaxError;
    return finish();
  };
  if (!SkipByteOrderMark(list)) return fail();
  in.SkipSpace();
  const int first = in.Peek();
  if (first != '[') {
    const bool number = first == '-' || (first >= '0' && first <= '9');
    const std::string_view kind = first == '{'                   ? "object"
                                  : first == '"'                 ? "string"
                                  : first == 't' || first == 'f' ? "bool"
                                  : number                       ? "number"
                                                                 : "";
    if (!list.Value()) return fail();
    if (!kind.empty()) {
      error = "json: cannot read " + std::string(kind) + " as the release list (an array)";
    }
    return finish();
  }
  in.Take();
  in.SkipSpace();
  if (in.Peek() == ']') {
    in.Take();
    return finish();
  }
  for (;;) {
    ReleaseInfo info;
    RecordReader record{.out = info, .keep = keep};
    record.kept.assign(keep.size(), false);
    JsonReader element{.in = in, .record = record};
    const bool read = element.Value();
    if (record.limitError) {
      limitError = record.limitError;
      return finish();
    }
    if (!read) {
      syntaxError = element.syntaxError;
      return finish();
    }
    if (!error && record.typeError) error = record.typeError;
    if (!record.isNull) {
      assets += record.assets;
      if (releases.size() == limit) {
        limitError = "release list holds more than " + std::to_string(limit) + " releases";
        return finish();
      }
      if (assets > kAssetLimit) {
        limitError = "release list lists more than " + std::to_string(kAssetLimit) + " assets";
        return finish();
      }
      releases.push_back(std::move(info));
    }
    in.SkipSpace();
    if (in.Peek() == ']') {
      in.Take();
      return finish();
    }
    if (!list.Expect(',')) return fail();
  }
}

}  // namespace

Result<ReleaseInfo> ReadReleaseDocument(std::string_view bytes, std::span<const std::string> keep) {
  JsonInput in{.held = bytes};
  return ReadRecord(in, keep);
}

Result<ReleaseInfo> ReadReleaseDocument(https::Response& response,
                                        std::span<const std::string> keep) {
  std::array<char, 32 * 1024> buffer;
  JsonInput in{.response = &response, .buffer = &buffer};
  return ReadRecord(in, keep);
}

Result<std::vector<ReleaseInfo>> ReadReleaseList(std::string_view bytes, std::size_t limit,
                                                 std::span<const std::string> keep) {
  JsonInput in{.held = bytes};
  return ReadList(in, limit, keep);
}

Result<std::vector<ReleaseInfo>> ReadReleaseList(https::Response& response, std::size_t limit,
                                                 std::span<const std::string> keep) {
  std::array<char, 32 * 1024> buffer;
  JsonInput in{.response = &response, .buffer = &buffer};
  return ReadList(in, limit, keep);
}

}  // namespace quorvel::update
