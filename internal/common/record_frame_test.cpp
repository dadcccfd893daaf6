/*
 * Checks the record frame with literal texts: which ones ReadLines accepts under each Ending, that
 * WriteLines output reads back as the same lines, and how fields are matched by key. The expected
 * values spell out the exact bytes, so a change to the written form fails here even if reader and
 * writer still agree with each other.
 */
#include "internal/common/record_frame.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::records {
namespace {

using Lines = std::vector<std::string_view>;

TEST(RecordFrame, ReadsOnlyWholeFrames) {
  struct Case {
    const char* name;
    std::string_view text;
    Ending ending;
    // nullopt means no whole record, while an empty Lines is a whole record without lines; "f 1\n"
    // gives the first under EndLine and the second under LineBreak.
    std::optional<Lines> lines;
  };
  const Case cases[] = {
      {"lines between format and end", "f 1\na=1\n\nb\nend\n", Ending::EndLine,
       Lines{"a=1", "", "b"}},
      {"no lines", "f 1\nend\n", Ending::EndLine, Lines{}},
      {"empty text", "", Ending::EndLine, std::nullopt},
      {"format line only", "f 1\n", Ending::EndLine, std::nullopt},
      {"end without its line break", "f 1\na\nend", Ending::EndLine, std::nullopt},
      {"no end", "f 1\na\n", Ending::EndLine, std::nullopt},
      {"a line after the end", "f 1\na\nend\nb\n", Ending::EndLine, std::nullopt},
      {"end with a carriage return", "f 1\na\nend\r\n", Ending::EndLine, std::nullopt},
      {"another format", "f 2\na\nend\n", Ending::EndLine, std::nullopt},
      {"format line with more", "f 1 \na\nend\n", Ending::EndLine, std::nullopt},
      {"end as the only line", "end\n", Ending::EndLine, std::nullopt},
      {"one line, its break ends it", "f 1\nv1\n", Ending::LineBreak, Lines{"v1"}},
      {"no end line wanted", "f 1\nv1\nend\n", Ending::LineBreak, Lines{"v1", "end"}},
      {"format line alone", "f 1\n", Ending::LineBreak, Lines{}},
      {"last line without its break", "f 1\nv1", Ending::LineBreak, std::nullopt},
      {"format line without its break", "f 1", Ending::LineBreak, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadLines(c.text, "f 1", c.ending), c.lines) << c.name;
  }
}

// Covers an empty line and an empty value, both of which must survive the round trip.
TEST(RecordFrame, WrittenAsRead) {
  const std::vector<std::string> lines = {Field("tag", "v1"), "", Field("empty", "")};
  const std::string closed = WriteLines("f 1", lines);
  EXPECT_EQ(closed, "f 1\ntag=v1\n\nempty=\nend\n");
  // The parentheses around Lines{...} keep the macro from splitting its arguments at the commas
  // inside the braces.
  EXPECT_EQ(ReadLines(closed, "f 1"), (Lines{"tag=v1", "", "empty="}));
  const std::string open = WriteLines("f 1", lines, Ending::LineBreak);
  EXPECT_EQ(open, "f 1\ntag=v1\n\nempty=\n");
  EXPECT_EQ(ReadLines(open, "f 1", Ending::LineBreak), (Lines{"tag=v1", "", "empty="}));
  EXPECT_EQ(WriteLines("f 1", {}), "f 1\nend\n");
}

TEST(RecordFrame, FieldsByKey) {
  EXPECT_EQ(FieldValue("tag=v1=x", "tag"), "v1=x");
  EXPECT_EQ(FieldValue("tag=", "tag"), "");
  EXPECT_EQ(FieldValue("tag", "tag"), std::nullopt);
  // "tags=v1" does start with "tag", but the character at index 3 is "s", not "=".
  EXPECT_EQ(FieldValue("tags=v1", "tag"), std::nullopt);
  EXPECT_EQ(FieldValue("Tag=v1", "tag"), std::nullopt);  // keys as written
  // With an empty key the "=" is expected at index 0.
  EXPECT_EQ(FieldValue("=v1", ""), "v1");

  constexpr std::string_view kKeys[] = {"url", "size"};
  const std::string_view lines[] = {"url=u", "size=3", "extra"};
  // Two keys take the first two lines; "extra" is neither checked nor returned.
  EXPECT_EQ(FieldValues(lines, kKeys), (Lines{"u", "3"}));
  // Both keys are present, but keys are matched by position, so "url" is compared with "size=3"
  // and fails.
  const std::string_view swapped[] = {"size=3", "url=u"};
  EXPECT_EQ(FieldValues(swapped, kKeys), std::nullopt);
  EXPECT_EQ(FieldValues(std::span(lines).first(1), kKeys), std::nullopt);
}

}  // namespace
}  // namespace quorvel::records
