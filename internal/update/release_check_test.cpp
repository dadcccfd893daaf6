/*
 * Runs the parts of the release check that take no client, so nothing is fetched: reading the
 * promised digest, building the signed statement, and choosing the signature an archive needs.
 * Each test walks a table of cases, calls one function per row and compares the result, or the
 * refusal, with what the row expects. An ASSERT ends its whole test at the first bad row, whereas
 * an EXPECT lets the later rows run. The tests share no state.
 */
#include "internal/update/release_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/common/ascii.h"

namespace quorvel::update {
namespace {

TEST(PromisedDigest, Cases) {
  const std::string hex = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  // Only the letters change here. The Checked rows all compare against the lower-case hex, so
  // either case, or a mix of both, must give the same 32 bytes.
  std::string upper = hex;
  for (char& c : upper) c = ascii::ToUpper(c);
  struct Case {
    std::string digest;
    enum { None, Checked, Malformed } outcome;
  };
  // The Malformed rows miss by length or by character: 0, 63 or 65 characters after the colon, or
  // exactly 64 with a "g" at the end or a space at the start. A check of the length alone would
  // let those last two through.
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
    const ReleaseAsset asset{.Name = "a.zip", .URL = "https://h/a.zip", .digest = c.digest};
    // Two layers to tell apart: a failed Result is a malformed digest, while a successful one with
    // an empty optional means that nothing was promised.
    const Result<std::optional<crypto::Digest>> promised = PromisedDigest(asset);
    switch (c.outcome) {
      case Case::None:
        // This must be an ASSERT, since the next line dereferences the result. The message after
        // it is evaluated only on failure, when error() exists.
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

// The statement's bytes are what scripts/publish-release.sh signs: any change here is a change of
// the format, which launchers already in use would refuse.
TEST(ReleaseStatement, Bytes) {
  crypto::Digest ones{};
  // Bytes 0xA0 to 0xBF, all different, so a swapped or dropped byte shows in the hex, and their
  // letters show its case.
  for (std::size_t i = 0; i < ones.size(); ++i) ones[i] = static_cast<std::byte>(0xA0 + i);
  const crypto::Digest zero{};
  struct Case {
    std::string tag, asset;
    crypto::Digest digest;
    std::optional<std::string> bytes;  // nothing: refused
  };
  // Empty names and bytes above 0x7F are accepted and copied unchanged; only control characters
  // are refused. The NUL row passes a length of 3, because a plain literal would end at the NUL
  // and become the valid tag "v2".
  const Case cases[] = {
      {"v2.0.0", "quorvel-windows.zip", zero,
       "quorvel release statement 1\ntag v2.0.0\nasset quorvel-windows.zip\nsha256 "
       "0000000000000000000000000000000000000000000000000000000000000000\n"},
      {"v1.4.9-rc.1+b7", "my app.zip", ones,
       "quorvel release statement 1\ntag v1.4.9-rc.1+b7\nasset my app.zip\nsha256 "
       "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf\n"},
      {"", "", zero,
       "quorvel release statement 1\ntag \nasset \nsha256 "
       "0000000000000000000000000000000000000000000000000000000000000000\n"},
      {"gr\xC3\xBC\xC3\x9F", "\xE2\x82\xAC.zip", zero,
       "quorvel release statement 1\ntag gr\xC3\xBC\xC3\x9F\nasset \xE2\x82\xAC.zip\nsha256 "
       "0000000000000000000000000000000000000000000000000000000000000000\n"},
      // A line break would let the tag carry an asset line of its own.
      {"v2.0.0\nasset other.zip", "quorvel-windows.zip", zero, std::nullopt},
      {"v2.0.0", "a.zip\nsha256 00", zero, std::nullopt},
      {"v2.0.0\r", "a.zip", zero, std::nullopt},
      {std::string("v2\0", 3), "a.zip", zero, std::nullopt},
      {"v2.0.0", "a\x7F.zip", zero, std::nullopt},
      {"v2.0.0", "a\t.zip", zero, std::nullopt},
  };
  for (const Case& c : cases) {
    const Result<std::string> statement = ReleaseStatement(c.tag, c.asset, c.digest);
    if (!c.bytes) {
      // PrintToString escapes the control characters that these rows contain, which keeps a
      // failure readable.
      EXPECT_FALSE(statement) << ::testing::PrintToString(c.tag + "|" + c.asset);
      continue;
    }
    ASSERT_TRUE(statement) << statement.error().message;
    EXPECT_EQ(*statement, *c.bytes);
  }
}

TEST(ChooseSignature, StatementFirstArchiveOnlyDuringTheMoveOver) {
  const ReleaseAsset zip{.Name = "a.zip", .URL = "u/a.zip"};
  const ReleaseAsset sig{.Name = "a.zip.sig", .URL = "u/a.zip.sig"};
  const ReleaseAsset statement{.Name = "a.zip.statement.sig", .URL = "u/a.zip.statement.sig"};
  // An asset without a URL counts as absent, so its row expects the archive-only signature.
  const ReleaseAsset statementNoURL{.Name = "a.zip.statement.sig", .URL = ""};
  const ReleaseAsset otherStatement{.Name = "b.zip.statement.sig", .URL = "u/b"};
  enum Pick { Statement, Archive, Refused };
  struct Case {
    const char* name;
    std::vector<ReleaseAsset> assets;
    bool require;
    Pick pick;
    // Compared only in Refused rows; the others leave it empty.
    std::string error = "";
  };
  // The flag decides which message a release with neither signature gets: this one without it,
  // noStatement with it.
  const std::string unsignedError = "release v2.0.0 is not signed: asset \"a.zip.sig\" not found";
  const std::string noStatement =
      "release v2.0.0 has no signed statement: asset \"a.zip.statement.sig\" not found";
  // The first two rows list the signatures in opposite orders, so the position in the release must
  // not matter.
  const Case cases[] = {
      {"both forms", {zip, sig, statement}, false, Statement},
      {"both forms, required", {zip, statement, sig}, true, Statement},
      {"statement only", {zip, statement}, false, Statement},
      {"archive-only signature", {zip, sig}, false, Archive},
      {"archive-only signature, statement required", {zip, sig}, true, Refused, noStatement},
      {"statement without a URL", {zip, sig, statementNoURL}, false, Archive},
      {"another asset's statement", {zip, sig, otherStatement}, true, Refused, noStatement},
      {"neither", {zip}, false, Refused, unsignedError},
      {"neither, required", {zip}, true, Refused, noStatement},
  };
  for (const Case& c : cases) {
    // The result holds bare pointers, so the release is a named local that outlives it.
    const ReleaseInfo release{.TagName = "v2.0.0", .Assets = c.assets};
    const Result<RequiredSignature> chosen = ChooseSignature(release, "a.zip", c.require);
    if (c.pick == Refused) {
      ASSERT_FALSE(chosen) << c.name;
      EXPECT_EQ(chosen.error().message, c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(chosen) << c.name << ": " << chosen.error().message;
    const ReleaseAsset* want = c.pick == Statement ? chosen->statement : chosen->archive;
    const ReleaseAsset* other = c.pick == Statement ? chosen->archive : chosen->statement;
    ASSERT_NE(want, nullptr) << c.name;
    // Holds the rule that exactly one pointer is set: with both signatures present, the
    // archive-only one must still be null.
    EXPECT_EQ(other, nullptr) << c.name;
    EXPECT_EQ(want->Name, c.pick == Statement ? "a.zip.statement.sig" : "a.zip.sig") << c.name;
  }
}

}  // namespace
}  // namespace quorvel::update
