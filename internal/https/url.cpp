#include "internal/https/url.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "internal/common/ascii.h"
#include "internal/common/text.h"

namespace quorvel::https {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return ascii::HexValue(c) >= 0; }
bool IsSchemeChar(char c) { return IsAlpha(c) || IsDigit(c) || c == '+' || c == '-' || c == '.'; }

bool IsSubDelim(char c) {
  return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}
bool IsUnreserved(char c) {
  return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// True when the scheme part of text (before "//") is empty or a valid scheme.
bool StartsWithSchemeColon(std::string_view text, std::size_t colon) {
  if (colon == 0 || !IsAlpha(text[0])) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    if (!IsSchemeChar(text[i])) return false;
  }
  return true;
}

// Checks every "%" in text for two hex digits; returns the first bad escape or empty.
std::string_view BadEscape(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 2 >= text.size() || !IsHex(text[i + 1]) || !IsHex(text[i + 2])) {
      return text.substr(i, std::min<std::size_t>(3, text.size() - i));
    }
  }
  return {};
}

std::string Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && IsHex(text[i + 1]) && IsHex(text[i + 2])) {
      out.push_back(
          static_cast<char>(ascii::HexValue(text[i + 1]) * 16 + ascii::HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::unexpected<Error> ParseError(std::string_view text, std::string_view reason) {
  return Fail("parse " + GoQuote(RedactURL(text)) + ": " + std::string(reason));
}

bool IsPortText(std::string_view port) {
  if (port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (!IsDigit(c)) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

bool IsHostChar(char c) {
  return IsUnreserved(c) || IsSubDelim(c) || c == '%' || static_cast<unsigned char>(c) >= 0x80;
}

// Parses "userinfo@host:port" into url.
Status ParseAuthority(std::string_view whole, std::string_view authority, URL& url) {
  url.hasAuthority = true;
  std::string_view hostPort = authority;
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    hostPort = authority.substr(at + 1);
    for (char c : userinfo) {
      if (!(IsUnreserved(c) || IsSubDelim(c) || c == ':' || c == '%' || c == '@')) {
        return ParseError(whole, "net/url: invalid userinfo");
      }
    }
    if (std::string_view bad = BadEscape(userinfo); !bad.empty()) {
      return ParseError(whole, "invalid URL escape " + GoQuote(bad));
    }
    url.hasUser = true;
    std::size_t colon = userinfo.find(':');
    url.user = Unescape(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) {
      url.hasPassword = true;
      url.password = Unescape(userinfo.substr(colon + 1));
    }
  }
  std::string_view host = hostPort;
  std::string_view port;
  if (!hostPort.empty() && hostPort[0] == '[') {
    std::size_t close = hostPort.find(']');
    if (close == std::string_view::npos) {
      return ParseError(whole, "missing ']' in host");
    }
    std::string_view after = hostPort.substr(close + 1);
    if (!after.empty() && after[0] != ':') {
      return ParseError(whole, "invalid port " + GoQuote(after) + " after host");
    }
    host = hostPort.substr(1, close - 1);
    // Only an IPv6 literal is written in brackets; without a colon nothing would write them back.
    if (host.find(':') == std::string_view::npos) {
      return ParseError(whole, "missing ':' in IPv6 host");
    }
    for (char c : host) {
      if (!(IsHex(c) || c == ':' || c == '.' || c == '%' || IsUnreserved(c))) {
        return ParseError(whole, "invalid character " + GoQuote(std::string(1, c)) +
                                     " in host name");
      }
    }
    port = after.empty() ? after : after.substr(1);
    if (!IsPortText(port)) {
      return ParseError(whole, "invalid port " + GoQuote(after) + " after host");
    }
  } else {
    if (std::size_t colon = hostPort.rfind(':'); colon != std::string_view::npos) {
      host = hostPort.substr(0, colon);
      port = hostPort.substr(colon + 1);
      if (!IsPortText(port)) {
        // Without user information this "port" may be the start of a password holding a "/"
        // ("user:pa/ss@host"), which is not quoted back.
        if (!url.hasUser && RedactURL(whole) != whole) {
          return ParseError(whole, "invalid port after host");
        }
        return ParseError(whole, "invalid port " + GoQuote(hostPort.substr(colon)) + " after host");
      }
    }
    for (char c : host) {
      if (!IsHostChar(c)) {
        return ParseError(whole, "invalid character " + GoQuote(std::string(1, c)) +
                                     " in host name");
      }
    }
    if (std::string_view bad = BadEscape(host); !bad.empty()) {
      return ParseError(whole, "invalid URL escape " + GoQuote(bad));
    }
  }
  url.host = std::string(host);
  url.port = std::string(port);
  return {};
}

// RFC 3986, 5.2.4.
std::string RemoveDotSegments(std::string_view path) {
  std::vector<std::string_view> out;
  bool absolute = !path.empty() && path[0] == '/';
  bool trailingSlash = false;
  std::size_t pos = absolute ? 1 : 0;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(pos, end - pos);
    bool last = end == path.size();
    if (segment == ".") {
      trailingSlash = last;
    } else if (segment == "..") {
      if (!out.empty()) out.pop_back();
      trailingSlash = last;
    } else {
      out.push_back(segment);
      trailingSlash = false;
    }
    pos = end + 1;
  }
  std::string result = absolute ? "/" : "";
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i > 0) result += '/';
    result += out[i];
  }
  if (trailingSlash && !out.empty()) result += '/';
  return result;
}

std::string EscapeTarget(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7f || std::string_view("\"<>\\^`{|}").find(c) != std::string_view::npos) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

Result<URL> ParseURL(std::string_view text) {
  if (ascii::HasControl(text)) {
    return ParseError(text, "net/url: invalid control character in URL");
  }
  std::string_view rest = text.substr(0, text.find('#'));
  URL url;
  if (std::size_t stop = rest.find_first_of(":/?"); stop != std::string_view::npos &&
                                                      rest[stop] == ':') {
    if (stop == 0) return ParseError(text, "missing protocol scheme");
    if (!StartsWithSchemeColon(rest, stop)) {
      return ParseError(text, "first path segment in URL cannot contain colon");
    }
    url.scheme = std::string(rest.substr(0, stop));
    rest.remove_prefix(stop + 1);
  }
  if (std::size_t q = rest.find('?'); q != std::string_view::npos) {
    url.hasQuery = true;
    url.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    std::size_t slash = rest.find('/');
    TRY(ParseAuthority(text, rest.substr(0, slash), url));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  if (std::string_view bad = BadEscape(rest); !bad.empty()) {
    return ParseError(text, "invalid URL escape " + GoQuote(bad));
  }
  url.path = std::string(rest);
  return url;
}

bool IsHTTPS(const URL& url) { return ascii::EqualFold(url.scheme, "https"); }

URL ResolveReference(const URL& base, const URL& reference) {
  URL target = reference;
  if (!reference.scheme.empty()) {
    target.path = RemoveDotSegments(reference.path);
    return target;
  }
  target.scheme = base.scheme;
  if (reference.hasAuthority) {
    target.path = RemoveDotSegments(reference.path);
    return target;
  }
  target.hasAuthority = base.hasAuthority;
  target.hasUser = base.hasUser;
  target.hasPassword = base.hasPassword;
  target.user = base.user;
  target.password = base.password;
  target.host = base.host;
  target.port = base.port;
  if (reference.path.empty()) {
    target.path = base.path;
    if (!reference.hasQuery) {
      target.hasQuery = base.hasQuery;
      target.query = base.query;
    }
    return target;
  }
  if (reference.path[0] == '/') {
    target.path = RemoveDotSegments(reference.path);
  } else if (base.hasAuthority && base.path.empty()) {
    target.path = RemoveDotSegments("/" + reference.path);
  } else {
    std::size_t slash = base.path.rfind('/');
    std::string merged = slash == std::string::npos ? "" : base.path.substr(0, slash + 1);
    target.path = RemoveDotSegments(merged + reference.path);
  }
  return target;
}

std::string Authority(const URL& url) {
  std::string out = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  if (!url.port.empty()) out += ":" + url.port;
  return out;
}

std::string PortOrDefault(const URL& url) { return url.port.empty() ? "443" : url.port; }

std::string RequestURL(const URL& url) {
  std::string out = "https://";
  out += Authority(url);
  // Only a URL without a host has a path that does not begin with "/" ("https:x"); glued to
  // "https://" it would name x as the host.
  if (url.path.empty() || url.path[0] != '/') out += '/';
  out += EscapeTarget(url.path);
  if (url.hasQuery) {
    out += '?';
    out += EscapeTarget(url.query);
  }
  return out;
}

std::string RedactedUserInfo(const URL& url) {
  if (!url.hasUser) return {};
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : url.user) {
    if (IsUnreserved(c) || IsSubDelim(c)) {
      out += c;
    } else {
      const auto b = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  if (url.hasPassword) out += ":xxxxx";
  out += '@';
  return out;
}

std::string RedactURL(std::string_view text) {
  std::size_t start;
  if (text.starts_with("//")) {
    start = 2;
  } else {
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || !StartsWithSchemeColon(text, colon) ||
        text.substr(colon + 1, 2) != "//") {
      return std::string(text);
    }
    start = colon + 3;
  }
  std::size_t end = text.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = text.size();
  std::string_view authority = text.substr(start, end - start);
  std::size_t at = authority.rfind('@');
  std::size_t colon = std::string_view::npos;
  if (at != std::string_view::npos) {
    colon = authority.substr(0, at).find(':');
  } else if (std::size_t firstColon = authority.find(':');
             firstColon != std::string_view::npos && !authority.starts_with('[')) {
    // A password holding a raw "/", "?" or "#" ends the authority early ("user:pa/ss@host"):
    // what follows the colon is a port only if it is all digits. An IPv6 literal's colons are
    // no user's.
    std::string_view afterColon = authority.substr(firstColon + 1);
    bool port = afterColon.find_first_not_of("0123456789") == std::string_view::npos;
    std::size_t laterAt = text.find('@', end);
    if (!port && laterAt != std::string_view::npos) {
      // The password may hold more "@" before the host: the last one before the host's end.
      const std::size_t hostEnd = text.find_first_of("/?#", laterAt);
      at = text.rfind('@', hostEnd == std::string_view::npos ? hostEnd : hostEnd - 1) - start;
      colon = firstColon;
    }
  }
  if (colon == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, start + colon + 1));
  out += "xxxxx";
  out += text.substr(start + at);
  return out;
}

}  // namespace quorvel::https
