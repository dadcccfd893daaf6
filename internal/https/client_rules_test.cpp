/*
 * Checks how the HTTPS client words a status and resolves a redirect, calling StatusText and
 * RedirectTarget directly on literal inputs, so no server is needed. Each test walks its own
 * table, and the two share no state.
 */
#include <gtest/gtest.h>

#include <string>

#include "internal/https/client.h"
#include "internal/https/status_text.h"

namespace quorvel::https {
namespace {

TEST(StatusText, Table) {
  struct Case {
    int code;
    const char* phrase;
    bool http2;
    const char* text;
  };
  // Without http2 the given phrase is kept, even a nonstandard one, less its leading blanks; an
  // empty one leaves the bare code. With http2 the standard phrase is used, and 299, which has
  // none, keeps the blank after the code.
  const Case cases[] = {
      {404, "Not Found", false, "404 Not Found"},
      {404, "Nothing Here", false, "404 Nothing Here"},
      {404, "   Padded ", false, "404 Padded "},
      {299, "", false, "299"},
      {404, "", true, "404 Not Found"},
      {500, "", true, "500 Internal Server Error"},
      {502, "", true, "502 Bad Gateway"},
      {503, "", true, "503 Service Unavailable"},
      {204, "", true, "204 No Content"},
      {299, "", true, "299 "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StatusText(c.code, c.phrase, c.http2), c.text) << c.code << " " << c.phrase;
  }
}

TEST(RedirectTarget, ResolvesAndRefuses) {
  struct Case {
    const char* from;
    const char* location;
    const char* target;  // nullptr: refused
  };
  // A relative location keeps the user information of from, with the password masked as xxxxx; an
  // absolute one does not inherit it.
  const Case cases[] = {
      {"https://a/x/y", "z", "https://a/x/z"},
      {"https://a/x/y", "../z?q", "https://a/z?q"},
      {"https://a:1/x", "/root", "https://a:1/root"},
      {"https://a/x", "//b:2/p", "https://b:2/p"},
      {"https://a/x", "https://c/d", "https://c/d"},
      {"https://a/x", "HTTPS://c/d", "https://c/d"},
      {"https://u:p@a/x", "/y", "https://u:xxxxx@a/y"},
      {"https://u:p@a/x", "https://b/y", "https://b/y"},
      // The user name shown as a URL writes it, so that the text names the same user and host.
      {"https://a%40b%3A%20c:p@a/x", "/y", "https://a%40b%3A%20c:xxxxx@a/y"},
      {"https://a/x", "https://u%1D@b/y", "https://u%1D@b/y"},
      {"https://a/x", "https:b/y", "https:///b/y"},  // no host: the request fails on it
      {"https://a/x", "http://a/x", nullptr},
      {"https://a/x", "ftp://a/x", nullptr},
      {"https://a/x", "http://u:secret@a/x", nullptr},
      {"https://a/x", "https://a/%zz", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.location);
    Result<std::string> target = RedirectTarget(c.from, c.location);
    if (c.target) {
      ASSERT_TRUE(target) << target.error().message;
      EXPECT_EQ(*target, c.target);
    } else {
      // ASSERT rather than EXPECT: the next line reads the error, which exists only when the call
      // failed.
      ASSERT_FALSE(target);
      // Only the row with u:secret@ puts this to the test.
      EXPECT_EQ(target.error().message.find("secret"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace quorvel::https
