#include "internal/https/headers.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quorvel::https
