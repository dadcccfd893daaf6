/*
 * Tests the signature readers and VerifySignature, partly on DER built byte by byte and partly on
 * files from the directory QUORVEL_TEST_SIGNING_DIR. The small builders nest from the inside out,
 * Integer into Concat into Sequence, and check nothing, so malformed encodings can be put together
 * as easily as good ones. Tables of named cases run through one loop each, with the name printed
 * on failure. The verification tests share a fixture that hashes the message and reads three keys
 * and two signatures afresh before each test.
 */
#include "internal/crypto/signature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/common/base64.h"
#include "testing/test_temp_dir.h"

namespace quorvel::crypto {
namespace {

using Bytes = std::vector<std::byte>;

// Bytes written as numbers: B({0x30, 0x06}).
Bytes B(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes Fill(std::size_t n, int value) { return Bytes(n, static_cast<std::byte>(value)); }

// A DER INTEGER / SEQUENCE with a short-form length, as written by hand.
Bytes Integer(const Bytes& value) {
  // The length is a single byte, so value must stay below 128 bytes for the short form.
  // Integer({0x00, 0x90}) gives 02 02 00 90.
  return Concat({B({0x02, static_cast<int>(value.size())}), value});
}
Bytes Integer(std::initializer_list<int> value) { return Integer(B(value)); }
Bytes Sequence(const Bytes& content) {
  return Concat({B({0x30, static_cast<int>(content.size())}), content});
}

std::span<const std::byte> AsBytes(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

std::string Signing(std::string_view name) {
  const std::optional<std::string> content =
      fs::ReadTestFile(std::string(QUORVEL_TEST_SIGNING_DIR) + "/" + std::string(name));
  // A missing file fails the test here, but the empty string lets the caller run on, so its own
  // checks may fail as well.
  EXPECT_TRUE(content) << "missing " << name << " in " << QUORVEL_TEST_SIGNING_DIR;
  return content.value_or("");
}

TEST(SignatureFromDER, Cases) {
  const Bytes high = Concat({B({0x80}), Fill(31, 0x11)});  // needs a sign byte
  const Bytes low = Concat({B({0x7F}), Fill(31, 0x22)});
  struct Case {
    const char* name;
    Bytes der;
    Bytes rs;             // empty: refused
    std::string message;  // part of the refusal
  };
  // The lengths are chosen to reach particular checks. The SEQUENCE that claims 7 bytes holds two
  // INTEGERs of 3, and 7 + 2 is not the 8 bytes given. An r that claims 5 bytes starts its value
  // at offset 4 of 8, so 4 + 5 runs past the end. An r of 33 bytes passes the length limit, which
  // leaves room for a sign byte, but has no zero to drop and is refused as too long; 34 bytes fail
  // that limit at once.
  const Case cases[] = {
      {"sign byte before r", Sequence(Concat({Integer(Concat({B({0x00}), high})), Integer(low)})),
       Concat({high, low}), ""},
      {"short r and s padded on the left",
       Sequence(Concat({Integer(Fill(30, 0x33)), Integer({0x01})})),
       Concat({B({0, 0}), Fill(30, 0x33), Fill(31, 0), B({0x01})}), ""},
      {"short r with a sign byte", Sequence(Concat({Integer({0x00, 0x90}), Integer(low)})),
       Concat({Fill(31, 0), B({0x90}), low}), ""},
      {"empty", {}, {}, "not a DER SEQUENCE"},
      {"SET instead of SEQUENCE", Concat({B({0x31, 0x06}), Integer({1}), Integer({1})}), {},
       "not a DER SEQUENCE"},
      {"SEQUENCE longer than the bytes", Concat({B({0x30, 0x07}), Integer({1}), Integer({1})}), {},
       "length"},
      {"byte after the SEQUENCE", Concat({Sequence(Concat({Integer({1}), Integer({1})})), B({0})}),
       {}, "length"},
      {"long-form length", Concat({B({0x30, 0x81, 0x06}), Integer({1}), Integer({1})}), {},
       "length"},
      {"BIT STRING for r", Sequence(Concat({B({0x03, 0x01, 0x01}), Integer({1})})), {},
       "r is not an INTEGER"},
      {"s missing", Sequence(Integer({1})), {}, "s is not an INTEGER"},
      {"bytes after s", Sequence(Concat({Integer({1}), Integer({1}), B({0x05, 0x00})})), {},
       "bytes after s"},
      {"r of length 0", Sequence(Concat({B({0x02, 0x00}), Integer({1})})), {},
       "r has a bad length"},
      {"r longer than its SEQUENCE", Sequence(Concat({B({0x02, 0x05, 0x01}), Integer({1})})), {},
       "bad length"},
      {"negative r", Sequence(Concat({Integer(high), Integer(low)})), {}, "r is negative"},
      {"r with a needless zero", Sequence(Concat({Integer({0x00, 0x01}), Integer({1})})), {},
       "r is not minimally encoded"},
      {"r of 33 bytes", Sequence(Concat({Integer(Fill(33, 0x01)), Integer({1})})), {},
       "r is longer than 32 bytes"},
      {"r of 34 bytes",
       Sequence(Concat({Integer(Concat({B({0x00}), Fill(33, 0x81)})), Integer({1})})),
       {}, "r has a bad length"},
      {"zero s", Sequence(Concat({Integer({1}), Integer({0x00})})), {}, "s is zero"},
  };
  for (const Case& c : cases) {
    const Result<Signature> parsed = SignatureFromDER(c.der);
    if (c.rs.empty()) {
      ASSERT_FALSE(parsed) << c.name;
      // Looking for part of the message shows that a case is refused by the check it was written
      // for, not by an earlier one.
      EXPECT_NE(parsed.error().message.find(c.message), std::string::npos)
          << c.name << ": " << parsed.error().message;
      continue;
    }
    ASSERT_TRUE(parsed) << c.name << ": " << parsed.error().message;
    EXPECT_EQ(Bytes(parsed->begin(), parsed->end()), c.rs) << c.name;
  }
}

TEST(ParseSignatureFile, DERAndOneLineOfBase64) {
  const std::string der = Signing("message.key2.sig");
  const std::string base64 = Signing("message.key2.sig.b64");
  const Result<Signature> expected = ParseSignatureFile(AsBytes(der));
  ASSERT_TRUE(expected) << expected.error().message;
  struct Case {
    const char* name;
    std::string content;
    bool accepted;
  };
  // ParseSignatureFile drops one \n and then one \r, so a second \n stays in the text and is
  // refused. This needs the base64 file to end without a line break of its own. DER gets no
  // trimming: with a byte added, its SEQUENCE length no longer matches.
  const Case cases[] = {
      {"base64", base64, true},
      {"base64 and a line break", base64 + "\n", true},
      {"base64 and CR LF", base64 + "\r\n", true},
      {"two line breaks", base64 + "\n\n", false},
      {"base64 in two lines", base64.substr(0, 20) + "\n" + base64.substr(20), false},
      {"blank before", " " + base64, false},
      {"empty", "", false},
      {"only a line break", "\n", false},
      {"DER and a line break", der + "\n", false},
      {"a PEM key instead", Signing("key1.pub.pem"), false},
  };
  for (const Case& c : cases) {
    const Result<Signature> parsed = ParseSignatureFile(AsBytes(c.content));
    EXPECT_EQ(parsed.has_value(), c.accepted) << c.name;
    if (parsed && c.accepted) {
      EXPECT_EQ(*parsed, *expected) << c.name;
    }
  }
}

TEST(ParsePublicKey, OnlyUncompressedP256Keys) {
  const std::string text = Signing("key1.pub.b64");
  ASSERT_TRUE(ParsePublicKeyBase64(text)) << text;
  const Result<std::vector<std::byte>> der = DecodeBase64(text);
  ASSERT_TRUE(der);
  struct Case {
    const char* name;
    Bytes der;
  };
  // Both altered keys keep their 91 bytes, so the length check lets them through and only the
  // comparison with the 27-byte head can refuse them. Offset 26 is the last byte of that head, the
  // point marker 0x04.
  Bytes otherCurve = *der;
  otherCurve[22] = std::byte{0x22};  // the curve's OID: secp384r1 ends in 0x22 where P-256 has 0x07
  Bytes compressed = *der;
  compressed[26] = std::byte{0x02};
  const Case refused[] = {
      {"cut short", Bytes(der->begin(), der->end() - 1)},
      {"byte after the key", Concat({*der, B({0x00})})},
      {"other curve", otherCurve},
      {"compressed point marker", compressed},
      {"nothing", {}},
  };
  for (const Case& c : refused) EXPECT_FALSE(ParsePublicKey(c.der)) << c.name;
  // Unlike ParseSignatureFile, the key reader trims nothing, so a final line break is an error.
  EXPECT_FALSE(ParsePublicKeyBase64(text + "\n"));
}

class VerifySignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string message = Signing("message");
    SHA256 hash = NewSHA256().value();
    ASSERT_TRUE(Update(hash, AsBytes(message)));
    digest = Finish(hash).value();
    // The order matters: the tests pick keys by index, 0 for key1, 1 for key2 and 2 for other.
    for (const char* name : {"key1", "key2", "other"}) {
      const Result<PublicKey> key = ParsePublicKeyBase64(Signing(std::string(name) + ".pub.b64"));
      ASSERT_TRUE(key) << name << ": " << key.error().message;
      keys.push_back(*key);
    }
    const std::string der = Signing("message.key1.sig");
    signature1 = ParseSignatureFile(AsBytes(der)).value();
    signature2 = ParseSignatureFile(AsBytes(Signing("message.key2.sig.b64"))).value();
  }

  Digest digest{};
  std::vector<PublicKey> keys;  // key1, key2, other
  Signature signature1{};
  Signature signature2{};
};

TEST_F(VerifySignatureTest, OnlyTheSigningKeyOverTheSignedDigest) {
  Digest altered = digest;
  altered[31] ^= std::byte{1};
  // Bytes 0 to 31 of a signature are r and 32 to 63 are s, so index 5 changes r alone and index 63
  // s alone. One flipped bit must be enough to make the check fail.
  Signature flippedR = signature1;
  flippedR[5] ^= std::byte{0x40};
  Signature flippedS = signature1;
  flippedS[63] ^= std::byte{1};
  Signature swapped{};
  std::copy(signature1.begin() + 32, signature1.end(), swapped.begin());
  std::copy(signature1.begin(), signature1.begin() + 32, swapped.begin() + 32);
  struct Case {
    const char* name;
    // References into the fixture and to the locals above; keys must not grow while the table is
    // in use.
    const PublicKey& key;
    const Digest& digest;
    const Signature& signature;
    bool verifies;
  };
  const Case cases[] = {
      {"key1's signature", keys[0], digest, signature1, true},
      {"key2's signature, from base64", keys[1], digest, signature2, true},
      {"key1's signature under key2", keys[1], digest, signature1, false},
      {"key1's signature under a key nobody trusts", keys[2], digest, signature1, false},
      {"another digest", keys[0], altered, signature1, false},
      {"r changed", keys[0], digest, flippedR, false},
      {"s changed", keys[0], digest, flippedS, false},
      {"r and s swapped", keys[0], digest, swapped, false},
  };
  for (const Case& c : cases) {
    const Result<bool> verified = VerifySignature(c.key, c.digest, c.signature);
    // A signature that does not match must come back as the value false; an error would fail the
    // test here.
    ASSERT_TRUE(verified) << c.name << ": " << verified.error().message;
    EXPECT_EQ(*verified, c.verifies) << c.name;
  }
}

// A point off the curve is refused, by the key import or by the check; it never verifies.
TEST_F(VerifySignatureTest, PointOffTheCurveNeverVerifies) {
  PublicKey bent = keys[0];
  bent.xy[63] ^= std::byte{1};
  const Result<bool> verified = VerifySignature(bent, digest, signature1);
  EXPECT_TRUE(!verified || !*verified);
}

}  // namespace
}  // namespace quorvel::crypto
