#include "internal/crypto/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "internal/common/ascii.h"

namespace quorvel::crypto {
namespace {

std::span<const std::byte> Bytes(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

// Feeds text in pieces of the given sizes, cycling through them, and returns the hex digest.
std::string HexOfPieces(std::string_view text, std::span<const std::size_t> pieces) {
  Result<SHA256> hash = NewSHA256();
  EXPECT_TRUE(hash) << hash.error().message;
  for (std::size_t i = 0; !text.empty(); ++i) {
    const std::size_t n = std::min(text.size(), pieces[i % pieces.size()]);
    EXPECT_TRUE(Update(*hash, Bytes(text.substr(0, n))));
    text.remove_prefix(n);
  }
  Result<Digest> digest = Finish(*hash);
  EXPECT_TRUE(digest) << digest.error().message;
  return digest ? Hex(*digest) : "";
}

TEST(SHA256Test, KnownDigestsWholeAndInPieces) {
  const std::string million(1000000, 'a');
  struct Case {
    std::string_view name;
    std::string_view text;
    std::string_view hex;
  };
  const Case cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"million a", million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // Pieces that straddle the 64-byte block in every way, and one piece for the whole text.
  const std::size_t odd[] = {1, 63, 64, 65, 7, 4096, 127};
  const std::size_t whole[] = {std::string::npos};
  for (const Case& c : cases) {
    EXPECT_EQ(HexOfPieces(c.text, whole), c.hex) << c.name;
    EXPECT_EQ(HexOfPieces(c.text, odd), c.hex) << c.name << " in pieces";
  }
}

// The digest of the bytes so far leaves the running hash to go on: "ab" then "abc".
TEST(SHA256Test, DigestSoFarKeepsTheHashRunning) {
  Result<SHA256> hash = NewSHA256();
  ASSERT_TRUE(hash) << hash.error().message;
  ASSERT_TRUE(Update(*hash, Bytes("ab")));
  const Result<Digest> sofar = DigestSoFar(*hash);
  ASSERT_TRUE(sofar) << sofar.error().message;
  EXPECT_EQ(Hex(*sofar), "fb8e20fc2e4c3f248c60c39bd652f3c1347298bb977b8b4d5903b85055620603");
  ASSERT_TRUE(Update(*hash, Bytes("c")));
  const Result<Digest> all = Finish(*hash);
  ASSERT_TRUE(all);
  EXPECT_EQ(Hex(*all), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_FALSE(DigestSoFar(*hash));
}

TEST(SHA256Test, FinishedHashRefusesMore) {
  Result<SHA256> hash = NewSHA256();
  ASSERT_TRUE(hash) << hash.error().message;
  ASSERT_TRUE(Finish(*hash));
  EXPECT_FALSE(Update(*hash, Bytes("x")));
  EXPECT_FALSE(Finish(*hash));
}

// ParseHex takes back what Hex writes, and capitals only where they are allowed.
TEST(SHA256Test, ParseHexByLetterCase) {
  const std::string digits = "0123456789abcdeffedcba9876543210f0e1d2c3b4a5968778695a4b3c2d1e0f";
  const std::string capitals = "0123456789ABCDEFfedcba9876543210F0E1D2C3B4A5968778695a4b3c2d1e0f";
  // digits with the byte at i made c (no "x" + string: GCC 12 at -O3 warns falsely of those).
  const auto with = [&](std::size_t i, char c) {
    std::string text = digits;
    text[i] = c;
    return text;
  };
  struct Case {
    const char* name;
    std::string text;
    bool lower, any;  // taken with HexLetters::Lower, with HexLetters::Any
  };
  const Case cases[] = {
      {"lower case", digits, true, true},
      {"capitals", capitals, false, true},
      {"one capital", with(63, 'F'), false, true},
      {"63 digits", digits.substr(1), false, false},
      {"65 digits", digits + "0", false, false},
      {"empty", "", false, false},
      {"a letter past f", with(63, 'g'), false, false},
      {"a blank", with(0, ' '), false, false},
      {"a line break", with(63, '\n'), false, false},
      {"a sign", with(0, '+'), false, false},
  };
  for (const Case& c : cases) {
    const std::optional<Digest> lower = ParseHex(c.text, HexLetters::Lower);
    const std::optional<Digest> any = ParseHex(c.text, HexLetters::Any);
    EXPECT_EQ(lower.has_value(), c.lower) << c.name;
    EXPECT_EQ(any.has_value(), c.any) << c.name;
    if (lower) {
      EXPECT_EQ(Hex(*lower), c.text) << c.name;
    }
    if (any) {
      EXPECT_EQ(Hex(*any), ascii::Lower(c.text)) << c.name;
    }
  }
  const std::optional<Digest> parsed = ParseHex(digits, HexLetters::Lower);
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)[0], std::byte{0x01});
  EXPECT_EQ((*parsed)[7], std::byte{0xEF});
  EXPECT_EQ((*parsed)[31], std::byte{0x0F});
}

}  // namespace
}  // namespace quorvel::crypto
