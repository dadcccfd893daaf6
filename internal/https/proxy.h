// The proxy choice of the HTTPS client: HTTPS_PROXY and NO_PROXY (or their lower-case forms),
// and on Windows the user's system settings (a fixed proxy and its bypass list, an auto-config
// script, automatic detection) when no proxy variable is set.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "internal/common/error.h"
#include "internal/https/exchange.h"

namespace quorvel::https {

struct ProxySettings {
  std::string httpsProxy;  // "http://host:port", "https://host:port", "host:port" or empty
  std::string noProxy;     // comma-separated hosts, domains, addresses, ranges, "*"
};

// HTTPS_PROXY, else https_proxy; NO_PROXY, else no_proxy (the first one that is not empty).
[[nodiscard]] ProxySettings ProxySettingsFromEnvironment();

// Whether a request for host never uses a proxy: "localhost" and loopback addresses.
[[nodiscard]] bool NeverProxied(std::string_view host);

// Whether NO_PROXY sends a request for host and port direct. Entries: "*" (all), a host or
// domain ("example.com" matches it and its subdomains, ".example.com" and "*.example.com" only
// the subdomains), an address, an address range ("10.0.0.0/8", "fd00::/8"), each optionally with
// ":port" (IPv6 in brackets).
[[nodiscard]] bool NoProxyMatches(std::string_view noProxy, std::string_view host,
                                  std::string_view port);

// The proxy that HTTPS_PROXY names for a request for host and port, or a direct connection
// (an empty address) for localhost, loopback addresses and hosts that NO_PROXY lists. The value
// is an http:// URL (plain connection to the proxy, default port 80), an https:// URL (TLS to
// the proxy, default port 443) or host:port; its user information becomes the proxy's Basic
// credentials. Fails for any other value; the message hides a password it carries.
[[nodiscard]] Result<Proxy> ChooseProxy(const ProxySettings& settings, std::string_view host,
                                        std::string_view port);

// The proxy that a WinHTTP proxy list gives a request for host and port: entries separated by
// ";" or blanks, each "[SCHEME=][http://]host[:port]"; the first "https=" entry, else the first
// entry without "SCHEME=". Direct when the list names none or when the bypass list matches:
// entries separated by ";", "," or blanks, "<local>" for names without a dot, "*" as a wildcard,
// an entry with ":port" matching that port only. Fails for an entry that is no host:port.
[[nodiscard]] Result<Proxy> ChooseListedProxy(std::string_view list, std::string_view bypass,
                                              std::string_view host, std::string_view port);

// The proxy that the user's system settings give a request for url (with that host and port):
// on Windows, WinHTTP's reading of the settings (fixed proxy and bypass list; an auto-config
// script or automatic detection resolved for url), waiting for a script or a detection at most half
// of the time left until deadline and never more than 20 s; an auto-config script or a detection that fails, hangs or finds nothing gives a direct
// connection, and later lookups in the same process skip it. Elsewhere always direct.
[[nodiscard]] Result<Proxy> SystemProxy(std::string_view url, std::string_view host,
                                        std::string_view port,
                                        std::chrono::steady_clock::time_point deadline);

}  // namespace quorvel::https
