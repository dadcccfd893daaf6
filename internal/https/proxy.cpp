/*
 * Decides whether a request goes straight to its host or through a proxy, and turns configured
 * proxy text into an address with credentials. ChooseProxy works from the environment's values,
 * ChooseListedProxy from a WinHTTP list. Both ask NeverProxied first, then their own bypass
 * matcher, and parse the proxy text last, so a malformed proxy is no error for a host that goes
 * direct. The address checks rest on ParseIP, which holds IPv4 and IPv6 in one 16-byte form.
 */
#include "internal/https/proxy.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/common/ascii.h"
#include "internal/common/env.h"
#include "internal/common/text.h"
#include "internal/https/url.h"

namespace quorvel::https {
namespace {

using Address = std::array<std::uint8_t, 16>;  // IPv4 held as ::ffff:a.b.c.d

std::optional<std::array<std::uint8_t, 4>> ParseIPv4(std::string_view text) {
  std::array<std::uint8_t, 4> out{};
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (text.empty() || text[0] != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    std::size_t n = 0;
    unsigned value = 0;
    // Reads up to four digits, one more than allowed, so that "1234" is refused as too long and
    // value stays small enough not to overflow.
    while (n < text.size() && text[n] >= '0' && text[n] <= '9' && n < 4) {
      value = value * 10 + static_cast<unsigned>(text[n] - '0');
      ++n;
    }
    // Leading zeros are refused: "010" would be octal to some resolvers.
    if (n == 0 || n > 3 || value > 255 || (n > 1 && text[0] == '0')) return std::nullopt;
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
    text.remove_prefix(n);
  }
  if (!text.empty()) return std::nullopt;
  return out;
}

// Writes the groups from the left as they come, notes in gap where "::" stood, and at the end
// moves the groups after it to the right edge.
std::optional<Address> ParseIPv6(std::string_view text) {
  Address out{};
  int fill = 0;         // 16-bit groups written
  int gap = -1;         // group index where "::" stands
  if (text.starts_with("::")) {
    gap = 0;
    text.remove_prefix(2);
  }
  while (!text.empty()) {
    // Text remains after eight groups: too long, and another write would run past the 16 bytes.
    if (fill == 8) return std::nullopt;
    // An IPv4 tail fills the last two groups.
    if (text.find('.') != std::string_view::npos && text.find(':') == std::string_view::npos) {
      if (fill > 6) return std::nullopt;
      auto v4 = ParseIPv4(text);
      if (!v4) return std::nullopt;
      for (int k = 0; k < 4; ++k) out[static_cast<std::size_t>(fill * 2 + k)] = (*v4)[static_cast<std::size_t>(k)];
      fill += 2;
      text = {};
      break;
    }
    std::size_t n = 0;
    unsigned value = 0;
    while (n < text.size() && n < 5) {
      char c = text[n];
      int digit = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
      if (digit < 0) break;
      value = value * 16 + static_cast<unsigned>(digit);
      ++n;
    }
    if (n == 0 || n > 4) return std::nullopt;
    out[static_cast<std::size_t>(fill * 2)] = static_cast<std::uint8_t>(value >> 8);
    out[static_cast<std::size_t>(fill * 2 + 1)] = static_cast<std::uint8_t>(value & 0xff);
    ++fill;
    text.remove_prefix(n);
    if (text.empty()) break;
    if (text[0] != ':') return std::nullopt;
    text.remove_prefix(1);
    if (!text.empty() && text[0] == ':') {
      // A second "::" would leave the length of both gaps open.
      if (gap >= 0) return std::nullopt;
      gap = fill;
      text.remove_prefix(1);
    } else if (text.empty()) {
      return std::nullopt;  // a trailing single ":"
    }
  }
  if (gap < 0) {
    if (fill != 8) return std::nullopt;
    return out;
  }
  // Here "::" has to stand for at least one group of zeros, so eight written groups leave no room
  // for it.
  if (fill == 8) return std::nullopt;
  // Move the groups after the gap to the end.
  int tail = fill - gap;
  // For "fe80::1", fill is 2 and gap is 1, so tail is 1: bytes 0-1 keep fe80, the group 1 moves
  // from bytes 2-3 to 14-15, and the rest stays zero.
  Address moved{};
  for (int k = 0; k < gap * 2; ++k) moved[static_cast<std::size_t>(k)] = out[static_cast<std::size_t>(k)];
  for (int k = 0; k < tail * 2; ++k) {
    moved[static_cast<std::size_t>(16 - tail * 2 + k)] = out[static_cast<std::size_t>(gap * 2 + k)];
  }
  return moved;
}

std::optional<Address> ParseIP(std::string_view text) {
  if (auto v4 = ParseIPv4(text)) {
    Address out{};
    out[10] = 0xff;
    out[11] = 0xff;
    for (std::size_t k = 0; k < 4; ++k) out[12 + k] = (*v4)[k];
    return out;
  }
  // A zone names an interface, not part of the address, so "fe80::1%eth0" compares equal to
  // "fe80::1".
  if (std::size_t zone = text.find('%'); zone != std::string_view::npos) text = text.substr(0, zone);
  return ParseIPv6(text);
}

bool IsV4(const Address& a) {
  for (std::size_t k = 0; k < 10; ++k) {
    if (a[k] != 0) return false;
  }
  return a[10] == 0xff && a[11] == 0xff;
}

bool IsLoopback(const Address& a) {
  if (IsV4(a)) return a[12] == 127;
  for (std::size_t k = 0; k < 15; ++k) {
    if (a[k] != 0) return false;
  }
  return a[15] == 1;
}

// Compares the first bits of both addresses, whole bytes first and then a partial one: with 4 bits
// left the mask is 0xf0. Zero bits match any address.
bool PrefixMatches(const Address& a, const Address& net, int bits) {
  for (int k = 0; k < 16 && bits > 0; ++k, bits -= 8) {
    int mask = bits >= 8 ? 0xff : (0xff << (8 - bits)) & 0xff;
    if ((a[static_cast<std::size_t>(k)] & mask) != (net[static_cast<std::size_t>(k)] & mask)) return false;
  }
  return true;
}

// "a.b.c.d/n" or "v6/n"; nullopt when entry is not a range.
std::optional<bool> MatchRange(std::string_view entry, const std::optional<Address>& ip) {
  std::size_t slash = entry.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view bitsText = entry.substr(slash + 1);
  auto net = ParseIP(entry.substr(0, slash));
  // At most three digits keep bits at 999 or below, so the sum cannot overflow before the range
  // check.
  if (!net || bitsText.empty() || bitsText.size() > 3) return std::nullopt;
  int bits = 0;
  for (char c : bitsText) {
    if (c < '0' || c > '9') return std::nullopt;
    bits = bits * 10 + (c - '0');
  }
  bool v4 = ParseIPv4(entry.substr(0, slash)).has_value();
  if (bits > (v4 ? 32 : 128)) return std::nullopt;
  // A host name lies in no range. The answer is false, not nullopt, so that the caller is done
  // with the entry and does not try it as a name.
  if (!ip) return false;
  if (v4 && !IsV4(*ip)) return false;
  return PrefixMatches(*ip, *net, v4 ? bits + 96 : bits);
}

// Splits "host:port" or "[v6]:port"; a bare IPv6 address or a name stays whole.
void SplitEntry(std::string_view entry, std::string_view& host, std::string_view& port) {
  // Both results are views into entry, which must outlive them.
  host = entry;
  port = {};
  if (entry.starts_with("[")) {
    std::size_t close = entry.find(']');
    if (close != std::string_view::npos) {
      host = entry.substr(1, close - 1);
      if (entry.substr(close + 1).starts_with(":")) port = entry.substr(close + 2);
    }
    return;
  }
  // Only a single colon marks a port; "fd00::1" has more and stays whole.
  std::size_t colon = entry.rfind(':');
  if (colon != std::string_view::npos && entry.find(':') == colon) {
    host = entry.substr(0, colon);
    port = entry.substr(colon + 1);
  }
}

// Expects host in lower case, since names are compared exactly and only the entries are lowered
// here.
bool Bypassed(std::string_view noProxy, const std::string& host, std::string_view port) {
  std::optional<Address> ip = ParseIP(host);
  std::size_t pos = 0;
  while (pos <= noProxy.size()) {
    std::size_t comma = noProxy.find(',', pos);
    if (comma == std::string_view::npos) comma = noProxy.size();
    std::string entry = ascii::Lower(ascii::Trim(noProxy.substr(pos, comma - pos)));
    pos = comma + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    // Ranges come first because "/" has a meaning only there; a range that does not match ends the
    // entry.
    if (auto range = MatchRange(entry, ip)) {
      if (*range) return true;
      continue;
    }
    std::string_view entryHost, entryPort;
    SplitEntry(entry, entryHost, entryPort);
    if (!entryPort.empty() && entryPort != port) continue;
    // Addresses compare by their bytes, so "::1" also matches "0:0:0:0:0:0:0:1".
    if (auto entryIP = ParseIP(entryHost)) {
      if (ip && *ip == *entryIP) return true;
      continue;
    }
    if (entryHost.empty() || ip) continue;
    if (entryHost.starts_with("*.")) entryHost.remove_prefix(1);
    // Without a leading dot, the character before the suffix must be a dot: "example.com" matches
    // "a.example.com", where index 13 - 11 - 1 = 1 is ".", but not "badexample.com".
    if (entryHost.starts_with(".")) {
      if (host.size() > entryHost.size() && std::string_view(host).ends_with(entryHost)) return true;
    } else if (host == entryHost ||
               (host.size() > entryHost.size() && std::string_view(host).ends_with(entryHost) &&
                host[host.size() - entryHost.size() - 1] == '.')) {
      return true;
    }
  }
  return false;
}

// Wildcard match without regard to ASCII case: "*" stands for any run of characters.
bool GlobMatches(std::string_view pattern, std::string_view text) {
  // star is the last "*" seen and mark the place in text where its run ends. On a mismatch the run
  // grows by one and matching resumes after the star: "*.corp" on "a.b.corp" fails at mark 0, 1
  // and 2 and succeeds at 3. Going back to the last star alone is enough.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && ascii::ToLower(pattern[p]) == ascii::ToLower(text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Unlike Bypassed, this matches addresses as text with wildcards, so another spelling of the same
// IPv6 address does not match.
bool BypassListMatches(std::string_view bypass, std::string_view host, std::string_view port) {
  std::string hostPort;
  if (host.find(':') != std::string_view::npos) {
    hostPort.append("[").append(host).append("]");
  } else {
    hostPort.append(host);
  }
  hostPort.append(":").append(port);
  std::size_t pos = 0;
  while (pos < bypass.size()) {
    std::size_t end = bypass.find_first_of("; ,\t", pos);
    if (end == std::string_view::npos) end = bypass.size();
    std::string_view entry = bypass.substr(pos, end - pos);
    pos = end + 1;
    if (entry.empty()) continue;
    // WinHTTP lets an entry name the scheme; every request here is https.
    for (std::string_view scheme : {"https://", "http://"}) {
      if (entry.size() > scheme.size() && ascii::StartsWithFold(entry, scheme)) {
        entry.remove_prefix(scheme.size());
      }
    }
    if (ascii::EqualFold(entry, "<local>")) {
      // An IPv6 address has no dot either, so ParseIP keeps it from passing for a local name.
      if (host.find('.') == std::string_view::npos && !ParseIP(std::string(host))) return true;
      continue;
    }
    std::string_view entryHost, entryPort;
    SplitEntry(entry, entryHost, entryPort);
    // An entry with a port is matched whole, brackets included, against hostPort, which is built
    // in the same form: "*.corp:8443" against "a.corp:8443".
    if (!entryPort.empty()) {
      if (GlobMatches(entry, hostPort)) return true;
      continue;
    }
    if (GlobMatches(entryHost, host)) return true;
  }
  return false;
}

// "host[:port]" of a proxy (a URL's authority, or the URL itself); the port defaults to
// defaultPort.
Result<Proxy> ParseProxyAddress(std::string_view value, std::string_view defaultPort,
                                bool allowTLS) {
  // A value without a scheme stands for http://VALUE ("//host:port" for http://host:port): its
  // password is hidden just the same.
  const bool schemeless = value.find("://") == std::string_view::npos || value.starts_with("//");
  // "//proxy:3128" already has its slashes and needs only "http:" in front.
  const std::string_view prefix = value.starts_with("//") ? "http:" : "http://";
  auto invalid = [&](std::string_view reason) {
    const std::string shown = schemeless
                                  ? RedactURL(std::string(prefix) + std::string(value)).substr(prefix.size())
                                  : RedactURL(value);
    return Fail("invalid proxy address " + GoQuote(shown) + ": " + std::string(reason));
  };
  // "host:port" reads as a URL whose scheme is the host; such a value means http://host:port.
  // A value with a scheme is read as written: "http://" in front of one that does not parse
  // would make its scheme the host ("http://u:pw@proxy:80x" the proxy "http:80") and show its
  // password in the message.
  Result<URL> proxy = ParseURL(value);
  if (schemeless && (!proxy || proxy->scheme.empty() || !proxy->hasAuthority)) {
    proxy = ParseURL(std::string(prefix) + std::string(value));
  }
  if (!proxy) return invalid(proxy.error().message);
  const bool tls = allowTLS && ascii::EqualFold(proxy->scheme, "https");
  if (!tls && !ascii::EqualFold(proxy->scheme, "http")) {
    return invalid(std::string("only ") + (allowTLS ? "http and https" : "http") +
                   " proxies are supported, not " + GoQuote(proxy->scheme));
  }
  if (proxy->host.empty()) return invalid("no host");
  URL endpoint = *proxy;
  // defaultPort counts for plain proxies only; a TLS proxy without a port gets 443.
  if (endpoint.port.empty()) endpoint.port = tls ? "443" : std::string(defaultPort);
  Proxy out;
  out.address = Authority(endpoint);
  out.tls = tls;
  out.hasUser = proxy->hasUser;
  out.user = proxy->user;
  out.password = proxy->password;
  return out;
}

}  // namespace

// A variable that is unset and one set to nothing count alike, so an empty HTTPS_PROXY still lets
// https_proxy apply.
ProxySettings ProxySettingsFromEnvironment() {
  // Read as the process code reads the environment: on Windows the wide one, so that a value
  // outside the ANSI code page (a user name in the proxy URL) arrives whole.
  auto value = [](const char* name) { return EnvironmentVariable(name).value_or(""); };
  ProxySettings settings;
  settings.httpsProxy = value("HTTPS_PROXY");
  if (settings.httpsProxy.empty()) settings.httpsProxy = value("https_proxy");
  settings.noProxy = value("NO_PROXY");
  if (settings.noProxy.empty()) settings.noProxy = value("no_proxy");
  return settings;
}

bool NeverProxied(std::string_view host) {
  std::string name = ascii::Lower(host);
  if (name == "localhost") return true;
  auto ip = ParseIP(name);
  return ip && IsLoopback(*ip);
}

bool NoProxyMatches(std::string_view noProxy, std::string_view host, std::string_view port) {
  return Bypassed(noProxy, ascii::Lower(host), port);
}

Result<Proxy> ChooseProxy(const ProxySettings& settings, std::string_view host,
                          std::string_view port) {
  if (settings.httpsProxy.empty() || NeverProxied(host)) return Proxy{};
  if (NoProxyMatches(settings.noProxy, host, port)) return Proxy{};
  return ParseProxyAddress(settings.httpsProxy, "80", true);
}

Result<Proxy> ChooseListedProxy(std::string_view list, std::string_view bypass,
                                std::string_view host, std::string_view port) {
  if (NeverProxied(host) || BypassListMatches(bypass, host, port)) return Proxy{};
  std::string_view chosen;
  bool chosenForHTTPS = false;
  std::size_t pos = 0;
  while (pos < list.size()) {
    std::size_t end = list.find_first_of("; \t", pos);
    if (end == std::string_view::npos) end = list.size();
    std::string_view entry = list.substr(pos, end - pos);
    pos = end + 1;
    if (entry.empty()) continue;
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
      if (chosen.empty()) chosen = entry;
      continue;
    }
    // The first "https=" entry replaces a plain one wherever it stands:
    // "p1:80;http=p2:80;https=p3:8080" gives p3:8080. Entries for other schemes are passed over,
    // so a list of only "http=" entries means direct.
    if (!chosenForHTTPS && ascii::EqualFold(entry.substr(0, equals), "https")) {
      chosen = entry.substr(equals + 1);
      chosenForHTTPS = true;
    }
  }
  if (chosen.empty()) return Proxy{};
  // WinHTTP talks to a proxy in plain HTTP, whatever the list says.
  return ParseProxyAddress(chosen, "80", false);
}

}  // namespace quorvel::https
