#include "internal/update/release_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "internal/common/ascii.h"

namespace quorvel::update {
namespace {

TEST(PromisedDigest, Cases) {
  const std::string hex = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  std::string upper = hex;
  for (char& c : upper) c = ascii::ToUpper(c);
  struct Case {
    std::string digest;
    enum { None, Checked, Malformed } outcome;
  };
  const Case cases[] = {
      {"", Case::None},
      {"sha512:" + hex + hex, Case::None},
      {"md5:d41d8cd98f00b204e9800998ecf8427e", Case::None},
      {"SHA256:" + hex, Case::None},  // the name is matched as written
      {" sha256:" + hex, Case::None},
      {"sha256:" + hex, Case::Checked},
      {"sha256:" + upper, Case::Checked},
      {"sha256:" + upper.substr(0, 32) + hex.substr(32), Case::Checked},
      {"sha256:", Case::Malformed},
      {"sha256:" + hex.substr(1), Case::Malformed},
      {"sha256:" + hex + "0", Case::Malformed},
      {"sha256:" + hex.substr(1) + "g", Case::Malformed},
      {"sha256:" + hex + "\n", Case::Malformed},
      {"sha256: " + hex.substr(1), Case::Malformed},
  };
  for (const Case& c : cases) {
    const ReleaseAsset asset{.Name = "a.zip", .URL = "https://h/a.zip", .Digest = c.digest};
    const Result<std::optional<crypto::Digest>> promised = PromisedDigest(asset);
    switch (c.outcome) {
      case Case::None:
        ASSERT_TRUE(promised) << c.digest << ": " << promised.error().message;
        EXPECT_FALSE(promised->has_value()) << c.digest;
        break;
      case Case::Checked:
        ASSERT_TRUE(promised && promised->has_value()) << c.digest;
        EXPECT_EQ(crypto::Hex(**promised), hex) << c.digest;
        break;
      case Case::Malformed:
        ASSERT_FALSE(promised) << c.digest;
        EXPECT_TRUE(promised.error().message.starts_with("malformed digest of asset \"a.zip\": "))
            << promised.error().message;
        break;
    }
  }
}

}  // namespace
}  // namespace quorvel::update
