#include "internal/https/url.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::https {
namespace {

TEST(ParseURL, Parts) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* user;
    const char* password;
    bool hasPassword;
    const char* host;
    const char* port;
    const char* path;
    const char* query;
  };
  const Case cases[] = {
      {"https://example.com", "https", "", "", false, "example.com", "", "", ""},
      {"HTTPS://Example.com:8443/a/b?x=1&y#frag", "HTTPS", "", "", false, "Example.com", "8443",
       "/a/b", "x=1&y"},
      {"https://user:p%40ss@host/x", "https", "user", "p@ss", true, "host", "", "/x", ""},
      {"https://user@host/", "https", "user", "", false, "host", "", "/", ""},
      {"https://user:@host/", "https", "user", "", true, "host", "", "/", ""},
      {"https://a@b:c@host/", "https", "a@b", "c", true, "host", "", "/", ""},
      {"https://[::1]:9/p", "https", "", "", false, "::1", "9", "/p", ""},
      {"https://[fe80::1%25eth0]/", "https", "", "", false, "fe80::1%25eth0", "", "/", ""},
      {"https://host:/p", "https", "", "", false, "host", "", "/p", ""},
      {"localhost/x", "", "", "", false, "", "", "localhost/x", ""},
      {"/rel/path?q", "", "", "", false, "", "", "/rel/path", "q"},
      {"//other:1/p", "", "", "", false, "other", "1", "/p", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<URL> url = ParseURL(c.text);
    ASSERT_TRUE(url) << url.error().message;
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->user, c.user);
    EXPECT_EQ(url->password, c.password);
    EXPECT_EQ(url->hasPassword, c.hasPassword);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->path, c.path);
    EXPECT_EQ(url->query, c.query);
  }
}

TEST(ParseURL, ErrorsNameTheURLWithoutItsPassword) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"https://u:secret@host/%zz", "parse \"https://u:xxxxx@host/%zz\": invalid URL escape \"%zz\""},
      {"https://u:secret@host:80x/", "parse \"https://u:xxxxx@host:80x/\": invalid port \":80x\" after host"},
      {"https://host:99999/", "parse \"https://host:99999/\": invalid port \":99999\" after host"},
      {"https://u:secret@ho st/", "parse \"https://u:xxxxx@ho st/\": invalid character \" \" in host name"},
      {"https://u:secret@host/a\nb", "parse \"https://u:xxxxx@host/a\\nb\": net/url: invalid control character in URL"},
      {"://host/", "parse \"://host/\": missing protocol scheme"},
      {"1http://host/", "parse \"1http://host/\": first path segment in URL cannot contain colon"},
      {"https://[::1/", "parse \"https://[::1/\": missing ']' in host"},
      {"https://[fe80]:9/", "parse \"https://[fe80]:9/\": missing ':' in IPv6 host"},
      {"https://u:se%zzt@host/", "parse \"https://u:xxxxx@host/\": invalid URL escape \"%zz\""},
      {"https://u:se/cret@host/", "parse \"https://u:xxxxx@host/\": invalid port after host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<URL> url = ParseURL(c.text);
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error().message, c.message);
    EXPECT_EQ(url.error().message.find("secret"), std::string::npos);
    EXPECT_EQ(url.error().message.find("se/"), std::string::npos);
  }
}

TEST(RedactURL, HidesOnlyThePassword) {
  struct Case {
    const char* text;
    const char* redacted;
  };
  const Case cases[] = {
      {"https://user:pw@host/x?y", "https://user:xxxxx@host/x?y"},
      {"HTTP://user:pw@host", "HTTP://user:xxxxx@host"},
      {"https://user:@host/", "https://user:xxxxx@host/"},
      {"https://user@host/", "https://user@host/"},
      {"https://host/a@b:c", "https://host/a@b:c"},
      {"https://a:b@c:d@host/", "https://a:xxxxx@host/"},
      {"//user:pw@host/", "//user:xxxxx@host/"},
      {"not a url", "not a url"},
      {"https://h/?next=https://u:p@x/", "https://h/?next=https://u:p@x/"},
      {"https://user:pa/ss@host/x", "https://user:xxxxx@host/x"},
      {"https://user:pa/ss@wo@rd@host/x@y", "https://user:xxxxx@host/x@y"},
      {"https://user:pa?ss#w@host/x", "https://user:xxxxx@host/x"},
      {"https://host:8443/a@b", "https://host:8443/a@b"},
      {"https://[::1]:8443/a@b", "https://[::1]:8443/a@b"},
      {"https://host:8443?a@b", "https://host:8443?a@b"},
      {"https://host/a:b@c", "https://host/a:b@c"},
  };
  for (const Case& c : cases) EXPECT_EQ(RedactURL(c.text), c.redacted) << c.text;
}

TEST(ResolveReference, RFC3986Examples) {
  // The normal and abnormal examples of RFC 3986, 5.4, on an https base.
  const URL base = *ParseURL("https://a/b/c/d;p?q");
  struct Case {
    const char* reference;
    const char* target;
  };
  const Case cases[] = {
      {"g", "https://a/b/c/g"},         {"./g", "https://a/b/c/g"},
      {"g/", "https://a/b/c/g/"},       {"/g", "https://a/g"},
      {"//g", "https://g/"},            {"?y", "https://a/b/c/d;p?y"},
      {"g?y", "https://a/b/c/g?y"},     {"#s", "https://a/b/c/d;p?q"},
      {"", "https://a/b/c/d;p?q"},      {".", "https://a/b/c/"},
      {"./", "https://a/b/c/"},         {"..", "https://a/b/"},
      {"../g", "https://a/b/g"},        {"../..", "https://a/"},
      {"../../g", "https://a/g"},       {"../../../g", "https://a/g"},
      {"/./g", "https://a/g"},          {"/../g", "https://a/g"},
      {"g.", "https://a/b/c/g."},       {"g..", "https://a/b/c/g.."},
      {"./../g", "https://a/b/g"},      {"g/./h", "https://a/b/c/g/h"},
      {"g/../h", "https://a/b/c/h"},    {"https://x:8/y", "https://x:8/y"},
  };
  for (const Case& c : cases) {
    Result<URL> reference = ParseURL(c.reference);
    ASSERT_TRUE(reference) << c.reference;
    EXPECT_EQ(RequestURL(ResolveReference(base, *reference)), c.target) << c.reference;
  }
}

TEST(RequestURL, WireForm) {
  struct Case {
    const char* text;
    const char* wire;
  };
  const Case cases[] = {
      {"HTTPS://u:p@Host:1/a b/%41?q=\"x\"#f", "https://Host:1/a%20b/%41?q=%22x%22"},
      {"https://host", "https://host/"},
      {"https://[::1]:8443", "https://[::1]:8443/"},
      {"https://host/\xC3\xA9", "https://host/%C3%A9"},
  };
  for (const Case& c : cases) EXPECT_EQ(RequestURL(*ParseURL(c.text)), c.wire) << c.text;
}

TEST(IsHTTPS, SchemeWithoutCase) {
  EXPECT_TRUE(IsHTTPS(*ParseURL("https://h/")));
  EXPECT_TRUE(IsHTTPS(*ParseURL("HtTpS://h/")));
  EXPECT_FALSE(IsHTTPS(*ParseURL("http://h/")));
  EXPECT_FALSE(IsHTTPS(*ParseURL("httpss://h/")));
  EXPECT_FALSE(IsHTTPS(*ParseURL("h/x")));
}

}  // namespace
}  // namespace quorvel::https
