/*
 * Drives the in-memory overloads of the release reader over tables of small JSON texts and
 * compares the outcome as plain text. A successful read is flattened by Describe into one line, so
 * a whole record is checked with a single string comparison; a failed read is checked by its error
 * message. The tables pair up around each bound: a value exactly at the limit has to pass in one
 * test and one past it has to fail in another. Every case is read afresh with no state carried
 * over, so cases can be added or reordered freely.
 */
#include "internal/update/release_document.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quorvel::update {
namespace {

std::string Describe(const ReleaseInfo& info) {
  std::string text = "tag=" + info.TagName;
  for (const ReleaseAsset& asset : info.Assets) {
    text += " [" + asset.Name + "|" + asset.URL;
    if (!asset.digest.empty()) text += "|" + asset.digest;
    text += "]";
  }
  return text;
}

TEST(ReadReleaseDocument, Records) {
  struct Case {
    const char* name;
    std::string json;
    const char* record;
  };
  // Matching depends on where a member stands, not just on its name: "author":{"tag_name":5}
  // raises no type error because it is not the release's own tag. Both spellings of a member write
  // to one field, which is why TAG_NAME after tag_name leaves "v2". The long s literal is split in
  // two because a hex escape takes every hex digit that follows, and the 'e' of "ets" would join
  // \xBF. In the escapes case the pair d83d, de00 gives 0x10000 + 0xF400 + 0x200 = U+1F600, the
  // four bytes F0 9F 98 80.
  const Case cases[] = {
      {"null", "null", "tag="},
      {"white space around null", " \r\n\tnull ", "tag="},
      {"empty object", "{}", "tag="},
      {"tag and assets", R"({"tag_name":"v1","assets":[{"name":"a.zip","browser_download_url":"https://h/a"}]})",
       "tag=v1 [a.zip|https://h/a]"},
      {"trailing text ignored", R"({"tag_name":"v1"} and then <html>)", "tag=v1"},
      {"a second value ignored", R"({"tag_name":"v1"}{"tag_name":"v2"})", "tag=v1"},
      {"a broken second value ignored", R"({"tag_name":"v1"} {"tag_name":)", "tag=v1"},
      {"member case ignored", R"({"TAG_NAME":"v2","Assets":[{"NAME":"n","Browser_Download_URL":"u"}]})",
       "tag=v2 [n|u]"},
      {"long s folds onto s", "{\"a\xC5\xBF\xC5\xBF" "ets\":[{\"name\":\"n\"}]}", "tag= [n|]"},
      {"later member wins", R"({"tag_name":"v1","TAG_NAME":"v2"})", "tag=v2"},
      {"later assets replace", R"({"assets":[{"name":"a"}],"assets":[{"name":"b"}]})", "tag= [b|]"},
      {"null members", R"({"tag_name":null,"assets":null})", "tag="},
      {"null asset and null fields", R"({"assets":[null,{"name":null,"browser_download_url":null}]})",
       "tag= [|] [|]"},
      {"other members skipped whatever their type",
       R"({"id":42,"name":"Release name","draft":false,"author":{"tag_name":5,"assets":"x"},
           "list":[1,[2,{"tag_name":3}]],"tag_name":"v3",
           "assets":[{"id":1,"size":9,"uploader":{"name":7},"name":"x","browser_download_url":"y"}]})",
       "tag=v3 [x|y]"},
      {"digest read as given, case-blind member name, null",
       R"({"assets":[{"name":"a","size":3,"digest":"sha256:AB","browser_download_url":"u"},)"
       R"({"name":"b","Digest":"md5:x"},{"name":"c","digest":null}]})",
       "tag= [a|u|sha256:AB] [b||md5:x] [c|]"},
      {"escapes decoded to UTF-8", R"({"tag_name":"v\u00e9\ud83d\ude00\n\"q\""})",
       "tag=v\xC3\xA9\xF0\x9F\x98\x80\n\"q\""},
  };
  for (const Case& c : cases) {
    Result<ReleaseInfo> info = ReadReleaseDocument(c.json);
    // ASSERT leaves the test at the first failing case, which also guards the dereference below.
    // The error is read only when the check fails, the one time there is an error to read.
    ASSERT_TRUE(info) << c.name << ": " << info.error().message;
    EXPECT_EQ(Describe(*info), c.record) << c.name;
  }
}

TEST(ReadReleaseDocument, Errors) {
  struct Case {
    const char* name;
    // The table owns its text, since some inputs are built at run time, such as the run of 100000
    // brackets; the reader only gets a view of it for the call.
    std::string json;
    const char* message;  // a part of the expected message
  };
  // Several cases hold two errors at once and pin down which one is reported. Type errors wait
  // until the value has been checked to its end, so in {"tag_name":5,"x":} the missing value wins
  // over the number. The nested brackets work the same way: the outer array is already the wrong
  // type for a release, but the text ends before it closes, so the end of input is reported.
  // Between two type errors the earlier in the text wins. The tag of 65537 bytes is one byte over
  // what is accepted.
  const Case cases[] = {
      {"empty", "", "unexpected end of input"},
      {"only white space", " \n", "unexpected end of input"},
      {"HTML", "<!DOCTYPE html><html><body>Gitea</body></html>", "syntax error"},
      {"cut short", R"({"tag_name":"v1","assets":[)", "unexpected end of input"},
      {"bad syntax after a good member", R"({"tag_name":"v1",})", "syntax error"},
      {"syntax error wins over an earlier type error", R"({"tag_name":5,"x":})", "syntax error"},
      {"number where a string belongs", R"({"tag_name":5,"assets":[{"name":"a","browser_download_url":"u"}]})",
       "json: cannot read number as the string member \"tag_name\""},
      {"top-level array", "[]", "json: cannot read array as the release object"},
      {"top-level string", R"("v1")", "json: cannot read string as the release object"},
      {"top-level number", "12", "json: cannot read number as the release object"},
      {"top-level true", "true", "json: cannot read bool as the release object"},
      {"assets an object", R"({"assets":{"name":"a"}})", "json: cannot read object as the array member \"assets\""},
      {"asset a string", R"({"assets":["a"]})", "json: cannot read string as an element of \"assets\" (an object)"},
      {"asset name a bool", R"({"assets":[{"name":true}]})", "json: cannot read bool as the string member \"name\""},
      {"url an array", R"({"assets":[{"browser_download_url":["u"]}]})",
       "json: cannot read array as the string member \"browser_download_url\""},
      {"digest a number", R"({"assets":[{"digest":256}]})",
       "json: cannot read number as the string member \"digest\""},
      {"the first type error is reported", R"({"assets":[{"name":1}],"tag_name":[]})",
       "json: cannot read number as the string member \"name\""},
      // The syntax is checked whole, also where nothing is kept.
      {"number too large for a double", R"({"id":1e400,"tag_name":"v1"})", "syntax error"},
      {"leading zero", R"({"id":[01]})", "syntax error"},
      {"number without digits", R"({"id":-})", "syntax error"},
      {"fraction without digits", R"({"id":1.})", "syntax error"},
      {"unknown escape", R"({"body":"a\x"})", "syntax error"},
      {"lone low surrogate", R"({"body":"\udc00"})", "syntax error"},
      {"high surrogate without its low one", R"({"body":"\ud800x"})", "syntax error"},
      {"control character in a string", "{\"body\":\"a\tb\"}", "syntax error"},
      {"ill-formed UTF-8", "{\"body\":\"\xC0\xAF\"}", "syntax error"},
      {"UTF-8 for a surrogate", "{\"body\":\"\xED\xA0\x80\"}", "syntax error"},
      {"UTF-8 cut short", "{\"body\":\"\xE2\x84\"}", "syntax error"},
      {"a broken byte order mark", "\xEF\xBB{}", "syntax error"},
      {"comment", "{/* x */}", "syntax error"},
      {"a cut literal", R"({"draft":tru})", "syntax error"},
      {"a member without a colon", R"({"tag_name" "v1"})", "syntax error"},
      {"mismatched brackets", R"({"list":[1}})", "syntax error"},
      {"deeply nested and cut", std::string(100000, '['), "unexpected end of input"},
      {"a tag longer than 64 KiB", "{\"tag_name\":\"" + std::string(65537, 'v') + "\"}",
       "release document: \"tag_name\" longer than 65536 bytes"},
  };
  for (const Case& c : cases) {
    Result<ReleaseInfo> info = ReadReleaseDocument(c.json);
    ASSERT_FALSE(info) << c.name << ": read " << Describe(*info);
    // Only a part of the message is compared, because syntax errors also carry a byte position,
    // which the table leaves open.
    EXPECT_NE(info.error().message.find(c.message), std::string::npos)
        << c.name << ": " << info.error().message;
  }
}

// Wraps each release in parentheses, so a list with one empty release, "(tag=)", differs from a
// list with none, which is the empty string.
std::string Describe(const std::vector<ReleaseInfo>& list) {
  std::string text;
  for (const ReleaseInfo& info : list) {
    text += '(';
    text += Describe(info);
    text += ')';
  }
  return text;
}

// Each element is a release document, read by the same rules as one; what differs is the list.
TEST(ReadReleaseList, Lists) {
  struct Case {
    const char* name;
    std::string json;
    const char* list;
  };
  const Case cases[] = {
      {"empty", "[]", ""},
      {"null", "null", ""},
      {"server order kept",
       R"([{"tag_name":"v1.4.9","prerelease":false,"assets":[{"name":"a","browser_download_url":"u1"}]},)"
       R"({"tag_name":"v2.1.0-rc.1","prerelease":true,"assets":[]},{"tag_name":"v2.0.0"}])",
       "(tag=v1.4.9 [a|u1])(tag=v2.1.0-rc.1)(tag=v2.0.0)"},
      {"null elements left out", R"([null,{"tag_name":"v1"},null])", "(tag=v1)"},
      {"members as in a document",
       R"([{"TAG_NAME":"v2","author":{"tag_name":"x","assets":[{"name":"no"}]},)"
       R"("assets":[{"Name":"n","digest":"sha256:AB","browser_download_url":"u"}]}])",
       "(tag=v2 [n|u|sha256:AB])"},
      {"an empty release", "[{}]", "(tag=)"},
      {"trailing text ignored", R"([{"tag_name":"v1"}] <html>)", "(tag=v1)"},
      {"exactly the limit", R"([{},{},{}])", "(tag=)(tag=)(tag=)"},
  };
  for (const Case& c : cases) {
    // The limit of 3 is what the "exactly the limit" case relies on; changing it means changing
    // that case and the expected message in the errors test too.
    Result<std::vector<ReleaseInfo>> list = ReadReleaseList(c.json, 3);
    ASSERT_TRUE(list) << c.name << ": " << list.error().message;
    EXPECT_EQ(Describe(*list), c.list) << c.name;
  }
}

TEST(ReadReleaseList, Errors) {
  // Two elements of 40001 and 30001 assets, the extra one in each being the last "{}" that ends
  // the commas. Neither passes 65536 alone, but together they make 70002, so only a count kept
  // across elements can catch it.
  std::string manyAssets = R"([{"assets":[)";
  for (int i = 0; i < 40000; ++i) manyAssets += "{},";
  manyAssets += R"({}]},{"assets":[)";
  for (int i = 0; i < 30000; ++i) manyAssets += "{},";
  manyAssets += "{}]}]";
  struct Case {
    const char* name;
    std::string json;
    const char* message;
  };
  // The case with too many releases has five elements, of which one is null, leaving four releases
  // against a limit of 3. Elsewhere a good first element does not save the list: an error in the
  // second one fails the whole read.
  const Case cases[] = {
      {"top-level object", R"({"tag_name":"v1"})",
       "json: cannot read object as the release list (an array)"},
      {"top-level string", R"("v1")", "json: cannot read string as the release list (an array)"},
      {"an element a string", R"([{"tag_name":"v1"},"v2"])",
       "json: cannot read string as the release object"},
      {"an element an array", R"([[{"tag_name":"v1"}]])",
       "json: cannot read array as the release object"},
      {"a type error in an element", R"([{"tag_name":"v1"},{"tag_name":2}])",
       "json: cannot read number as the string member \"tag_name\""},
      {"cut short", R"([{"tag_name":"v1"},{"tag_name":)", "unexpected end of input"},
      {"more releases than asked for", R"([{},null,{},{},{}])",
       "release list holds more than 3 releases"},
      {"more assets in all than one document may hold", manyAssets,
       "release list lists more than 65536 assets"},
      {"more assets in one element", [] {
         std::string json = R"([{"assets":[)";
         // With the last "{}" this makes 65537 assets in a single element. That asset crosses the
         // bound of the document and the bound of the list together, and the document's message is
         // the one expected.
         for (int i = 0; i < 65536; ++i) json += "{},";
         return json + "{}]}]";
       }(),
       "release document lists more than 65536 assets"},
  };
  for (const Case& c : cases) {
    Result<std::vector<ReleaseInfo>> list = ReadReleaseList(c.json, 3);
    ASSERT_FALSE(list) << c.name << ": read " << Describe(*list);
    EXPECT_NE(list.error().message.find(c.message), std::string::npos)
        << c.name << ": " << list.error().message;
  }
}

TEST(ReadReleaseDocument, NumbersAndStringsThatPass) {
  // Values at the edge of what is accepted. A byte order mark and a space come before the object.
  // 2E-400 is too small for a double and passes, while 1e400 in the errors test is too large and
  // fails. 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer holds, so
  // numbers must not be forced into one. The bytes F4 8F BF BF are U+10FFFF, the last code point.
  // The tag has exactly 65536 bytes, the longest allowed.
  const std::string json = "\xEF\xBB\xBF {\"a\":[0,-0,1.5e3,2E-400,1e308,-1.7976931348623157e308,"
                           "18446744073709551616,true,false,null,\"\\u0000\\/\xF4\x8F\xBF\xBF\"],"
                           "\"tag_name\":\"" + std::string(65536, 'v') + "\"}";
  Result<ReleaseInfo> info = ReadReleaseDocument(json);
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(info->TagName, std::string(65536, 'v'));

  // Objects and arrays nested deeper than one block of the container stack, closed in order;
  // one bracket of the wrong kind on the way out is a syntax error.
  std::string open, close;
  // Every third level is an array and the others are objects, so the reader has to remember the
  // kind of each open level; a mere depth count would not do. The closers are gathered in the
  // order of the openers and reversed afterwards, since the innermost has to close first.
  for (int i = 0; i < 70000; ++i) {
    open += i % 3 == 0 ? "[" : "{\"k\":";
    close += i % 3 == 0 ? ']' : '}';
  }
  std::reverse(close.begin(), close.end());
  const std::string deep = "{\"skipped\":" + open + "1" + close + ",\"tag_name\":\"v9\"}";
  info = ReadReleaseDocument(deep);
  ASSERT_TRUE(info) << info.error().message;
  // The tag stands after the nested value, so reading it shows that the reader came back to the
  // outermost object.
  EXPECT_EQ(info->TagName, "v9");
  std::string wrong = deep;
  // The 1 occurs once in the text, so the search finds the innermost value, and adding 1 steps to
  // the first closer. Going 30000 further lands on the closer of level 69999 - 30000 = 39999,
  // which divides by 3 and is thus an array: its ']' becomes '}'.
  char& bracket = wrong[deep.find("1" + close) + 1 + 30000];  // deep inside, on the way out
  bracket = bracket == ']' ? '}' : ']';
  EXPECT_FALSE(ReadReleaseDocument(wrong));
}

// With names to keep, only the first asset of each is held, in document order; the others are
// read all the same (their types checked, their number bounded) and dropped.
TEST(ReadReleaseDocument, KeptAssets) {
  const std::vector<std::string> keep = {"app.zip", "app.zip.sig"};
  struct Case {
    const char* name;
    std::string json;
    const char* result;  // the record, or a part of the expected message
  };
  // One byte over the limit for a string. In the cases below the URL comes before the name, so its
  // length cannot be judged until the name shows whether the asset is kept: with "x" the read
  // succeeds, with "app.zip" it fails.
  const std::string longURL(65537, 'u');
  const Case cases[] = {
      {"first of each name, in order",
       R"({"assets":[{"name":"x","browser_download_url":"ux"},{"name":"app.zip.sig","browser_download_url":"s1"},)"
       R"({"browser_download_url":"a1","name":"app.zip","digest":"sha256:00"},null,)"
       R"({"name":"app.zip","browser_download_url":"a2"},{"name":"app.zip.sig","browser_download_url":"s2"}]})",
       "tag= [app.zip.sig|s1] [app.zip|a1|sha256:00]"},
      {"the first one kept even without a URL",
       R"({"assets":[{"name":"app.zip"},{"name":"app.zip","browser_download_url":"a2"}]})",
       "tag= [app.zip|]"},
      {"a name differing in case is another name",
       R"({"assets":[{"name":"APP.zip","browser_download_url":"a1"}]})", "tag="},
      {"a later assets member starts over",
       R"({"assets":[{"name":"app.zip","browser_download_url":"a1"}],)"
       R"("assets":[{"name":"app.zip","browser_download_url":"a2"}]})",
       "tag= [app.zip|a2]"},
      {"a wrong type in a dropped asset", R"({"assets":[{"name":"x","size":1,"digest":5}]})",
       "json: cannot read number as the string member \"digest\""},
      {"a long URL of a dropped asset",
       R"({"assets":[{"browser_download_url":")" + longURL + R"(","name":"x"},{"name":"app.zip"}]})",
       "tag= [app.zip|]"},
      {"a long URL of a kept asset",
       R"({"assets":[{"browser_download_url":")" + longURL + R"(","name":"app.zip"}]})",
       "release document: \"browser_download_url\" longer than 65536 bytes"},
      {"a long name is no kept name",
       R"({"assets":[{"name":")" + std::string(70000, 'n') + R"("}]})", "tag="},
  };
  for (const Case& c : cases) {
    Result<ReleaseInfo> info = ReadReleaseDocument(c.json, keep);
    // Only the side that exists is read: the record on success, the error otherwise. A case that
    // should fail but succeeds therefore still fails the comparison, as its record lacks the
    // message.
    const std::string got = info ? Describe(*info) : info.error().message;
    EXPECT_NE(got.find(c.result), std::string::npos) << c.name << ": " << got;
    // The search alone is too weak for records, since the expected "tag=" is also found in "tag=
    // [APP.zip|a1]". A record must match whole.
    if (info) {
      EXPECT_EQ(got, c.result) << c.name;
    }
  }

  // The bound on assets counts the dropped ones too.
  std::string many = R"({"assets":[)";
  // Runs from 0 to 65536 inclusive, which makes 65537 elements. They are all null, so a null asset
  // counts toward the bound even though none matches a name to keep.
  for (int i = 0; i <= 65536; ++i) many += i == 0 ? "null" : ",null";
  Result<ReleaseInfo> info = ReadReleaseDocument(many + "]}", keep);
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().message, "release document lists more than 65536 assets");
}

}  // namespace
}  // namespace quorvel::update
