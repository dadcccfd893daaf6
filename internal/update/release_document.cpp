#include "internal/update/release_document.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/common/ascii.h"

namespace quorvel::update {
namespace {

// Bounds that keep the memory of reading an answer small whatever the server sends. A real
// release record is a few KiB, its release notes included; the JSON reader holds a string whole
// (twice, while it grows) before handing it on, so the decoded answer is what must be bounded,
// and an answer of many tiny assets grows the record faster than its own size.
constexpr std::size_t kDocumentLimit = std::size_t{4} << 20;
constexpr std::size_t kAssetLimit = 65536;

enum class Field { None, TagName, Assets, Name, URL, Digest };
enum class Where { Top, Release, Assets, Asset, Done };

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

// The SAX handler: fills the record as the values stream by, skipping what it does not read.
struct DocumentReader {
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  ReleaseInfo& out;
  std::vector<Where> where{Where::Top};
  Field field = Field::None;  // the member whose value comes next
  std::size_t skipDepth = 0;  // > 0 while inside a container that is being skipped
  std::optional<std::string> typeError;
  std::optional<std::string> syntaxError;
  std::optional<std::string> limitError;  // ends the reading at once

  enum class Kind { Null, Bool, Number, String, Object, Array };

  static std::string_view KindName(Kind kind) {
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

  void WrongType(Kind kind, std::string_view what) {
    if (!typeError) {
      typeError = "json: cannot read " + std::string(KindName(kind)) + " as " + std::string(what);
    }
    if (kind == Kind::Object || kind == Kind::Array) skipDepth = 1;
  }

  void Skip(Kind kind) {
    if (kind == Kind::Object || kind == Kind::Array) skipDepth = 1;
  }

  // A value begins (a scalar, or the start of an object or an array).
  void Value(Kind kind, const std::string* text) {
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
          where.back() = Where::Done;
        } else {
          WrongType(kind, "the release object");
          where.back() = Where::Done;
        }
        return;
      case Where::Release:
        if (field == Field::TagName) {
          if (kind == Kind::String) {
            out.TagName = *text;
          } else if (kind == Kind::Null) {
            out.TagName.clear();
          } else {
            WrongType(kind, "the string member \"tag_name\"");
          }
        } else if (field == Field::Assets) {
          out.Assets.clear();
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
        if (out.Assets.size() == kAssetLimit && (kind == Kind::Object || kind == Kind::Null)) {
          limitError = "release document lists more than " + std::to_string(kAssetLimit) +
                       " assets";
          return;
        }
        if (kind == Kind::Object) {
          out.Assets.emplace_back();
          where.push_back(Where::Asset);
        } else if (kind == Kind::Null) {
          out.Assets.emplace_back();
        } else {
          WrongType(kind, "an element of \"assets\" (an object)");
        }
        return;
      case Where::Asset:
        if (field == Field::Name || field == Field::URL || field == Field::Digest) {
          ReleaseAsset& asset = out.Assets.back();
          std::string& target = field == Field::Name  ? asset.Name
                                : field == Field::URL ? asset.URL
                                                      : asset.digest;
          if (kind == Kind::String) {
            target = *text;
          } else if (kind == Kind::Null) {
            target.clear();
          } else {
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

  bool End() {
    if (skipDepth > 0) {
      --skipDepth;
    } else if (where.size() > 1) {
      where.pop_back();
    }
    return true;
  }

  bool null() { return Value(Kind::Null, nullptr), !limitError; }
  bool boolean(bool) { return Value(Kind::Bool, nullptr), true; }
  bool number_integer(number_integer_t) { return Value(Kind::Number, nullptr), true; }
  bool number_unsigned(number_unsigned_t) { return Value(Kind::Number, nullptr), true; }
  bool number_float(number_float_t, const string_t&) { return Value(Kind::Number, nullptr), true; }
  bool string(string_t& text) { return Value(Kind::String, &text), true; }
  bool binary(binary_t&) { return true; }
  bool start_object(std::size_t) { return Value(Kind::Object, nullptr), !limitError; }
  bool end_object() { return End(); }
  bool start_array(std::size_t) { return Value(Kind::Array, nullptr), true; }
  bool end_array() { return End(); }
  bool key(string_t& name) {
    if (skipDepth == 0) {
      field = where.back() == Where::Release ? Match(kReleaseMembers, name)
              : where.back() == Where::Asset ? Match(kAssetMembers, name)
                                             : Field::None;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& error) {
    syntaxError = error.what();
    return false;
  }
};

template <typename Iterator>
Result<ReleaseInfo> Read(Iterator first, Iterator last) {
  ReleaseInfo info;
  DocumentReader reader{info, {Where::Top}, Field::None, 0, std::nullopt, std::nullopt,
                        std::nullopt};
  try {
    // Not strict: the first complete value is all that is read; what follows stays unread.
    nlohmann::json::sax_parse(first, last, &reader, nlohmann::json::input_format_t::json,
                              /*strict=*/false);
  } catch (const std::exception& error) {
    return Fail(error.what());
  }
  if (reader.limitError) return Fail(*reader.limitError);
  if (reader.syntaxError) return Fail(*reader.syntaxError);
  if (reader.typeError) return Fail(*reader.typeError);
  return info;
}

// The SAX handler of a release list: a JSON array whose elements are release documents, each read
// by a DocumentReader of its own. A null element is no release. The bounds of one document hold
// for the list as a whole: at most kAssetLimit assets in all, and at most limit releases.
struct ListReader {
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  std::vector<ReleaseInfo>& out;
  std::size_t limit;
  std::size_t depth = 0;  // 1 between the elements of the list, more inside one
  bool isNull = false;    // the element being read is null
  std::size_t assets = 0;
  ReleaseInfo current;
  std::optional<DocumentReader> element;
  std::optional<std::string> error;       // the first element's or the list's own error
  std::optional<std::string> limitError;  // ends the reading at once
  std::optional<std::string> syntaxError;

  // A value begins at the top: only an array (or null: no releases) is a list.
  bool Top(std::string_view kind, bool container) {
    depth = container ? 1 : 0;
    if (kind != "array" && kind != "null" && !error) {
      error = "json: cannot read " + std::string(kind) + " as the release list (an array)";
    }
    return kind == "array" || kind == "null";
  }

  // An element begins at depth 1: a new reader for it.
  void Begin(bool null) {
    current = ReleaseInfo{};
    isNull = null;
    element.emplace(DocumentReader{current, {Where::Top}, Field::None, 0, std::nullopt,
                                   std::nullopt, std::nullopt});
  }

  // After an event of the element: when it is complete, keep what it read.
  bool Step(bool ok) {
    if (element->limitError) {
      limitError = element->limitError;
      return false;
    }
    if (!ok) return false;
    if (depth != 1) return true;
    if (!error && element->typeError) error = element->typeError;
    if (!isNull) {
      assets += current.Assets.size();
      if (out.size() == limit) {
        limitError = "release list holds more than " + std::to_string(limit) + " releases";
        return false;
      }
      if (assets > kAssetLimit) {
        limitError = "release list lists more than " + std::to_string(kAssetLimit) + " assets";
        return false;
      }
      out.push_back(std::move(current));
    }
    element.reset();
    return true;
  }

  bool null() {
    if (depth == 0) return Top("null", false);
    if (depth == 1) Begin(true);
    return Step(element->null());
  }
  bool boolean(bool v) {
    if (depth == 0) return Top("bool", false);
    if (depth == 1) Begin(false);
    return Step(element->boolean(v));
  }
  bool number_integer(number_integer_t v) {
    if (depth == 0) return Top("number", false);
    if (depth == 1) Begin(false);
    return Step(element->number_integer(v));
  }
  bool number_unsigned(number_unsigned_t v) {
    if (depth == 0) return Top("number", false);
    if (depth == 1) Begin(false);
    return Step(element->number_unsigned(v));
  }
  bool number_float(number_float_t v, const string_t& text) {
    if (depth == 0) return Top("number", false);
    if (depth == 1) Begin(false);
    return Step(element->number_float(v, text));
  }
  bool string(string_t& text) {
    if (depth == 0) return Top("string", false);
    if (depth == 1) Begin(false);
    return Step(element->string(text));
  }
  bool binary(binary_t&) { return true; }
  bool start_object(std::size_t n) {
    if (depth == 0) return Top("object", true);
    if (depth == 1) Begin(false);
    ++depth;
    return Step(element->start_object(n));
  }
  bool start_array(std::size_t n) {
    if (depth == 0) return Top("array", true);
    if (depth == 1) Begin(false);
    ++depth;
    return Step(element->start_array(n));
  }
  bool end_object() {
    --depth;
    return Step(element->end_object());
  }
  bool end_array() {
    if (depth == 1) {  // the end of the list
      depth = 0;
      return true;
    }
    --depth;
    return Step(element->end_array());
  }
  bool key(string_t& name) { return element->key(name); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& e) {
    syntaxError = e.what();
    return false;
  }
};

template <typename Iterator>
Result<std::vector<ReleaseInfo>> ReadList(Iterator first, Iterator last, std::size_t limit) {
  std::vector<ReleaseInfo> releases;
  ListReader reader{releases, limit};
  try {
    nlohmann::json::sax_parse(first, last, &reader, nlohmann::json::input_format_t::json,
                              /*strict=*/false);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  if (reader.limitError) return Fail(*reader.limitError);
  if (reader.syntaxError) return Fail(*reader.syntaxError);
  if (reader.error) return Fail(*reader.error);
  return releases;
}

// The response body as an input iterator for the JSON reader, filled a chunk at a time.
struct BodyCursor {
  https::Response& response;
  std::array<std::byte, 32 * 1024> buffer{};
  std::size_t pos = 0;
  std::size_t len = 0;
  std::size_t total = 0;  // decoded bytes so far
  bool end = false;
  std::optional<Error> error;

  bool Available() {
    if (pos < len) return true;
    if (end) return false;
    Result<std::size_t> n = https::Read(response, buffer);
    if (!n) error = n.error();
    pos = 0;
    len = n ? *n : 0;
    total += len;
    if (total > kDocumentLimit) {
      error = Error{"release document larger than " + std::to_string(kDocumentLimit >> 20) +
                    " MiB"};
      len = 0;
    }
    end = len == 0;
    return !end;
  }
};

struct BodyIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  BodyCursor* cursor = nullptr;  // nullptr: the end

  const char& operator*() const {
    return reinterpret_cast<const char&>(cursor->buffer[cursor->pos]);
  }
  BodyIterator& operator++() {
    ++cursor->pos;
    return *this;
  }
  BodyIterator operator++(int) {
    BodyIterator before = *this;
    ++cursor->pos;
    return before;
  }
  bool operator==(const BodyIterator& other) const { return AtEnd() == other.AtEnd(); }
  bool AtEnd() const { return cursor == nullptr || !cursor->Available(); }
};

}  // namespace

Result<ReleaseInfo> ReadReleaseDocument(std::string_view bytes) {
  return Read(bytes.begin(), bytes.end());
}

Result<ReleaseInfo> ReadReleaseDocument(https::Response& response) {
  BodyCursor cursor{response, {}, 0, 0, 0, false, std::nullopt};
  Result<ReleaseInfo> info = Read(BodyIterator{&cursor}, BodyIterator{});
  // A read that failed cut the document short: its error says why, not the JSON reader's.
  if (cursor.error) return std::unexpected(*cursor.error);
  return info;
}

Result<std::vector<ReleaseInfo>> ReadReleaseList(std::string_view bytes, std::size_t limit) {
  return ReadList(bytes.begin(), bytes.end(), limit);
}

Result<std::vector<ReleaseInfo>> ReadReleaseList(https::Response& response, std::size_t limit) {
  BodyCursor cursor{response, {}, 0, 0, 0, false, std::nullopt};
  Result<std::vector<ReleaseInfo>> releases = ReadList(BodyIterator{&cursor}, BodyIterator{}, limit);
  if (cursor.error) return std::unexpected(*cursor.error);
  return releases;
}

}  // namespace quorvel::update
