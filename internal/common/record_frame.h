// The frame of the launcher's small record files in D\update: a first line that names the format,
// the record's lines, and a last line "end", each line ended by a line break. A text cut short
// anywhere, or of another format, has no frame and so is no record. One reader and one writer for
// every record, so that none grows its own idea of "whole".
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::records {

// How a record shows that it is whole.
enum class Ending {
  EndLine,    // a last line "end": every record but one
  LineBreak,  // the line break of its last line alone: the highest-version record (one line)
};

// The lines of a record between its format line and its end, without their line breaks. Nothing
// for a text that is not one whole record: a last line without its line break, a first line other
// than formatLine, or (Ending::EndLine) no last line "end".
[[nodiscard]] std::optional<std::vector<std::string_view>> ReadLines(
    std::string_view text, std::string_view formatLine, Ending ending = Ending::EndLine);

// The text of a record: formatLine, each of lines, and (Ending::EndLine) "end", each with a line
// break. No line may hold a line break; each record's own rule for its fields (no control
// character, ascii::HasControl) keeps them out.
[[nodiscard]] std::string WriteLines(std::string_view formatLine,
                                     std::span<const std::string> lines,
                                     Ending ending = Ending::EndLine);

// The line "key=value".
[[nodiscard]] std::string Field(std::string_view key, std::string_view value);

// The value of line when it is "key=value", or nothing for a line of another key.
[[nodiscard]] std::optional<std::string_view> FieldValue(std::string_view line,
                                                         std::string_view key);

// The values of the first keys.size() lines, the line at i being keys[i] "=" value: the fixed
// fields a record begins with, in their order. Nothing when a line is missing or names another
// key. Lines after them are the caller's.
[[nodiscard]] std::optional<std::vector<std::string_view>> FieldValues(
    std::span<const std::string_view> lines, std::span<const std::string_view> keys);

}  // namespace quorvel::records
