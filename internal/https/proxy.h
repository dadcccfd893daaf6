// The proxy choice of the HTTPS client: HTTPS_PROXY and NO_PROXY (or their lower-case forms).
#pragma once

#include <string>
#include <string_view>

#include "internal/common/error.h"

namespace quorvel::https {

struct ProxySettings {
  std::string httpsProxy;  // "http://host:port", "host:port" or empty
  std::string noProxy;     // comma-separated hosts, domains, addresses, ranges, "*"
};

// HTTPS_PROXY, else https_proxy; NO_PROXY, else no_proxy (the first one that is not empty).
[[nodiscard]] ProxySettings ProxySettingsFromEnvironment();

// The proxy to tunnel a request for host and port through, as "host:port", or empty for a direct
// connection. "localhost" and loopback addresses are always direct. NO_PROXY entries: "*" (all),
// a host or domain ("example.com" matches it and its subdomains, ".example.com" and
// "*.example.com" only the subdomains), an address, an address range ("10.0.0.0/8", "fd00::/8"),
// each optionally with ":port" (IPv6 in brackets). Fails for a proxy value that is not an http
// URL or host:port; the message hides a password it carries.
[[nodiscard]] Result<std::string> ChooseProxy(const ProxySettings& settings, std::string_view host,
                                              std::string_view port);

}  // namespace quorvel::https
