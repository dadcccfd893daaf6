#include "internal/https/headers.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quorvel::https {
namespace {

TEST(ParseContentRange, Table) {
  struct Case {
    const char* value;
    std::optional<ContentRange> want;
  };
  const Case cases[] = {
      {"bytes 0-9/10", ContentRange{0, 9, 10}},
      {"bytes 100-199/200", ContentRange{100, 199, 200}},
      {"bytes  5 - 9 / 10", ContentRange{5, 9, 10}},  // blanks around each number
      {"bytes 5-9/*", std::nullopt},                    // unknown total: nothing to resume by
      {"bytes */10", std::nullopt},                     // the form of a 416
      {"bytes 9-5/10", std::nullopt},                   // last before first
      {"bytes 5-10/10", std::nullopt},                  // last past the end
      {"bytes 5-9", std::nullopt},
      {"bytes 5/9-10", std::nullopt},                   // slash before dash
      {"Bytes 5-9/10", std::nullopt},
      {"items 5-9/10", std::nullopt},
      {"bytes -5-9/10", std::nullopt},
      {"bytes 5-9/18446744073709551616", std::nullopt},  // past 64 bits
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<ContentRange> got = ParseContentRange(c.value);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.value;
    if (got) {
      EXPECT_EQ(got->first, c.want->first) << c.value;
      EXPECT_EQ(got->last, c.want->last) << c.value;
      EXPECT_EQ(got->total, c.want->total) << c.value;
    }
  }
}

TEST(IsStrongETag, Table) {
  const std::pair<const char*, bool> cases[] = {
      {"\"abc\"", true}, {"\"\"", true},   {"W/\"abc\"", false},
      {"abc", false},    {"\"", false},    {"", false},
      {"\"abc", false},
  };
  for (const auto& [etag, strong] : cases) EXPECT_EQ(IsStrongETag(etag), strong) << etag;
}

TEST(HeaderLookup, FirstFieldOfTheNameInAnyCase) {
  const std::vector<Header> headers = {
      {"content-length", " 42 "}, {"ETag", "\"one\""}, {"etag", "\"two\""}};
  ASSERT_NE(HeaderValue(headers, "ETAG"), nullptr);
  EXPECT_EQ(*HeaderValue(headers, "ETAG"), "\"one\"");
  EXPECT_EQ(HeaderValue(headers, "Location"), nullptr);
  EXPECT_EQ(ContentLength(headers), 42u);
  EXPECT_EQ(ContentLength({{"Content-Length", "4x"}}), std::nullopt);
  EXPECT_EQ(ContentLength({{"Content-Length", "-1"}}), std::nullopt);
  EXPECT_EQ(ContentLength({}), std::nullopt);
}

// The raw head as WinHTTP keeps it: the status line goes, lines without a name go, names and
// values are trimmed of blanks, and only the first colon splits.
TEST(ParseHeaders, RawHead) {
  const std::vector<Header> headers = ParseHeaders(
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n X-Pad :  v \t\r\nno colon\r\n"
      ": no name\r\nETag: \"a:b\"\r\nEmpty:\r\n\r\n");
  const std::vector<std::pair<std::string, std::string>> want = {
      {"Content-Type", "text/plain"}, {"X-Pad", "v"}, {"ETag", "\"a:b\""}, {"Empty", ""}};
  ASSERT_EQ(headers.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(headers[i].name, want[i].first);
    EXPECT_EQ(headers[i].value, want[i].second);
  }
  EXPECT_TRUE(ParseHeaders("HTTP/1.1 204 No Content").empty());
}

// Units up to 0xFF are the server's bytes as they were; a run of units above stays as UTF-8.
TEST(HeadBytes, Table) {
  EXPECT_EQ(HeadBytes(u"ETag: \u00e9\u00ff"), "ETag: \xe9\xff");
  EXPECT_EQ(HeadBytes(u"a\u65e5\u672cb"), "a\xe6\x97\xa5\xe6\x9c\xac" "b");
  EXPECT_EQ(HeadBytes(u""), "");
}

}  // namespace
}  // namespace quorvel::https
