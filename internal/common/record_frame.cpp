/*
 * Splits a text into framed lines and builds such a text again, with "key=value" lines as the
 * fields inside it. Reading copies no characters: the results of ReadLines, FieldValue and
 * FieldValues are views into the caller's text, which must outlive them. ReadLines checks only the
 * frame; its lines can then go to FieldValues, which checks the leading keys.
 */
#include "internal/common/record_frame.h"

#include <cstddef>

namespace quorvel::records {
namespace {

constexpr std::string_view kEndLine = "end";

}  // namespace

std::optional<std::vector<std::string_view>> ReadLines(std::string_view text,
                                                       std::string_view formatLine,
                                                       Ending ending) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;  // torn in its last line
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  // An empty text skips the loop, so emptiness is tested before front().
  if (lines.empty() || lines.front() != formatLine) return std::nullopt;
  lines.erase(lines.begin());
  if (ending == Ending::EndLine) {
    // Tested after the format line is gone, so "f 1\n" has no end. Only the last line counts: an
    // earlier "end" is returned as data.
    if (lines.empty() || lines.back() != kEndLine) return std::nullopt;
    lines.pop_back();
  }
  return lines;
}

std::string WriteLines(std::string_view formatLine, std::span<const std::string> lines,
                       Ending ending) {
  // Built by appending: GCC 12 at -O3 warns falsely about chains of string temporaries.
  std::string text(formatLine);
  text += '\n';
  for (const std::string& line : lines) {
    text.append(line) += '\n';
  }
  if (ending == Ending::EndLine) text.append(kEndLine) += '\n';
  return text;
}

std::string Field(std::string_view key, std::string_view value) {
  std::string line;
  line.reserve(key.size() + 1 + value.size());
  line.append(key) += '=';
  line.append(value);
  return line;
}

std::optional<std::string_view> FieldValue(std::string_view line, std::string_view key) {
  // The size test must come before the index: for line "tag" and key "tag", line[3] would lie past
  // the view.
  if (!line.starts_with(key) || line.size() == key.size() || line[key.size()] != '=') {
    return std::nullopt;
  }
  return line.substr(key.size() + 1);
}

std::optional<std::vector<std::string_view>> FieldValues(std::span<const std::string_view> lines,
                                                         std::span<const std::string_view> keys) {
  // Keeps lines[i] in range below.
  if (lines.size() < keys.size()) return std::nullopt;
  std::vector<std::string_view> values;
  values.reserve(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::optional<std::string_view> value = FieldValue(lines[i], keys[i]);
    if (!value) return std::nullopt;
    values.push_back(*value);
  }
  return values;
}

}  // namespace quorvel::records
