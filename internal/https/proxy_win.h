// Windows-only proxy helpers of the exchange (proxy_win.cpp).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "internal/https/exchange.h"

namespace quorvel::https {

// Asks the proxy itself, over a connection of its own, for a tunnel to target ("host:port"),
// with the proxy's Basic credentials only, and returns its refusal ("407 Proxy Authentication
// Required") when it answers anything but 200; nothing when it admits the tunnel or cannot be
// asked before deadline (and within a few seconds). For the error of a tunnel that WinHTTP could
// not set up: Wine reports the refusal only as a failed TLS handshake.
[[nodiscard]] std::optional<std::string> ProxyTunnelRefusal(
    const Proxy& proxy, std::string_view target, std::chrono::steady_clock::time_point deadline);

}  // namespace quorvel::https
