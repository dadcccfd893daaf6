// URLs as the HTTPS client reads them: parsing, reference resolution, the forms sent on the wire,
// and the form shown in messages (password hidden).
#pragma once

#include <string>
#include <string_view>

#include "internal/common/error.h"

namespace quorvel::https {

// A parsed absolute URL or relative reference. Texts stay as written (percent escapes kept),
// except user and password, which are decoded.
struct URL {
  std::string scheme;  // as written; empty for a relative reference
  bool hasAuthority = false;
  bool hasUser = false;
  bool hasPassword = false;
  std::string user;
  std::string password;
  std::string host;  // an IPv6 literal without its brackets
  std::string port;  // digits, or empty
  std::string path;
  bool hasQuery = false;
  std::string query;
};

// Parses text as a URL or a relative reference (the fragment is dropped). Fails with
// "parse "URL": reason", the URL written with its password hidden, for control characters,
// malformed percent escapes, a bad port, bad characters in the host or a missing scheme before
// ":".
[[nodiscard]] Result<URL> ParseURL(std::string_view text);

// True when the scheme is "https", compared without regard to case.
[[nodiscard]] bool IsHTTPS(const URL& url);

// The reference resolved against base by the rules of RFC 3986 (dot segments removed from the
// merged path).
[[nodiscard]] URL ResolveReference(const URL& base, const URL& reference);

// host or [host] for an IPv6 literal, then ":port" when a port was written.
[[nodiscard]] std::string Authority(const URL& url);

// The port to connect to: the written one, or 443.
[[nodiscard]] std::string PortOrDefault(const URL& url);

// The URL as sent to the server and in "Referer": lower-case scheme, no user information, no
// fragment; path "/" when empty; bytes not allowed in a request target percent-escaped.
[[nodiscard]] std::string RequestURL(const URL& url);

// The user information as messages show it: the user name escaped as a URL writes it (an "@",
// ":" or control character in it as %XX), ":xxxxx" for a password, and "@"; empty for a URL
// without user information.
[[nodiscard]] std::string RedactedUserInfo(const URL& url);

// The text with the password of its user information replaced by "xxxxx"
// ("https://user:xxxxx@host/..."); a text without a password comes back unchanged. Works on text
// that does not parse, so that every message can use it.
[[nodiscard]] std::string RedactURL(std::string_view text);

}  // namespace quorvel::https
