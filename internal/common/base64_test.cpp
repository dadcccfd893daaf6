#include "internal/common/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace quorvel {
namespace {

TEST(DecodeBase64, Cases) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> bytes;  // nullopt: refused
  };
  const Case cases[] = {
      {"", ""},
      {"YQ==", "a"},
      {"YWI=", "ab"},
      {"YWJj", "abc"},
      {"+/+/", "\xFB\xFF\xBF"},
      {"YQ", std::nullopt},          // no padding
      {"YQ=", std::nullopt},         // length
      {"Y===", std::nullopt},        // three pads
      {"YQ==YWJj", std::nullopt},    // padding inside
      {"YR==", std::nullopt},        // bits after the data
      {"YWJ=", std::nullopt},        // bits after the data
      {"YW\nJj", std::nullopt},      // white space
      {"YW-j", std::nullopt},        // the URL alphabet is another one
      {"Y=Jj", std::nullopt},
  };
  for (const Case& c : cases) {
    const Result<std::vector<std::byte>> decoded = DecodeBase64(c.text);
    if (!c.bytes) {
      EXPECT_FALSE(decoded) << c.text;
      continue;
    }
    ASSERT_TRUE(decoded) << c.text << ": " << decoded.error().message;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(decoded->data()), decoded->size()),
              *c.bytes)
        << c.text;
  }
}

// Every length's padding, and bytes with the high bit set; each text decodes back to its bytes.
TEST(EncodeBase64, RoundTrips) {
  struct Case {
    std::string_view bytes;
    std::string_view text;
  };
  const Case cases[] = {
      {"", ""},
      {"a", "YQ=="},
      {"ab", "YWI="},
      {"abc", "YWJj"},
      {"user:p\xC3\xA4ss", "dXNlcjpww6Rzcw=="},
      {"\xFB\xFF\xBF", "+/+/"},
      {std::string_view("\0\0\0\0", 4), "AAAAAA=="},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeBase64(c.bytes), c.text) << c.text;
    const Result<std::vector<std::byte>> decoded = DecodeBase64(c.text);
    ASSERT_TRUE(decoded) << c.text;
    EXPECT_EQ(EncodeBase64(*decoded), c.text) << c.text;
  }
}

}  // namespace
}  // namespace quorvel
