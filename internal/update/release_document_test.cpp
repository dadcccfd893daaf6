#include "internal/update/release_document.h"

#include <gtest/gtest.h>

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
    ASSERT_TRUE(info) << c.name << ": " << info.error().message;
    EXPECT_EQ(Describe(*info), c.record) << c.name;
  }
}

TEST(ReadReleaseDocument, Errors) {
  struct Case {
    const char* name;
    std::string json;
    const char* message;  // a part of the expected message
  };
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
  };
  for (const Case& c : cases) {
    Result<ReleaseInfo> info = ReadReleaseDocument(c.json);
    ASSERT_FALSE(info) << c.name << ": read " << Describe(*info);
    EXPECT_NE(info.error().message.find(c.message), std::string::npos)
        << c.name << ": " << info.error().message;
  }
}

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
    Result<std::vector<ReleaseInfo>> list = ReadReleaseList(c.json, 3);
    ASSERT_TRUE(list) << c.name << ": " << list.error().message;
    EXPECT_EQ(Describe(*list), c.list) << c.name;
  }
}

TEST(ReadReleaseList, Errors) {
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

}  // namespace
}  // namespace quorvel::update
