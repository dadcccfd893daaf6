// One HTTPS exchange on the platform's stack: one GET to one URL, verified TLS 1.2+, no redirects,
// no decoding, no cookies, no proxy discovery of its own. The rules above it (scheme checks,
// redirects, gzip, proxy choice, deadline, status text) live once, in portable code.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "internal/common/error.h"

namespace quorvel::https {

struct Header {
  std::string name;
  std::string value;
};

// A proxy to tunnel through with CONNECT.
struct Proxy {
  std::string address;  // "host:port", or empty: a direct connection
  bool tls = false;     // an https:// proxy: the connection to the proxy itself is TLS
  // Basic credentials for the proxy (from its URL's user information), sent on the CONNECT only.
  bool hasUser = false;
  std::string user;
  std::string password;
};

struct ExchangeRequest {
  std::string url;  // absolute https URL, already checked by the caller
  // Sent as given; nothing else of the caller's is added. They go to the server only, never on a
  // proxy's CONNECT (they may carry an Authorization meant for the server alone).
  std::vector<Header> headers;
  Proxy proxy;
  std::chrono::steady_clock::time_point deadline;   // the whole operation's limit
  std::chrono::milliseconds handshakeTimeout{10000};
};

// The platform's response body stream; released when the Response dies.
struct Body;
struct BodyDeleter {
  void operator()(Body* body) const;
};
using BodyHandle = std::unique_ptr<Body, BodyDeleter>;

struct ExchangeResponse {
  int statusCode = 0;
  std::string reasonPhrase;  // the server's own phrase (HTTP/1.x), empty under HTTP/2
  bool http2 = false;
  std::vector<Header> headers;
  BodyHandle body;
};

// Sends the request and returns once the response head has arrived. Errors here and from
// ReadBody carry the stack's own text only; the client puts "Get "URL": " in front.
[[nodiscard]] Result<ExchangeResponse> Exchange(const ExchangeRequest& request);

// Reads up to buffer.size() raw (undecoded) body bytes; 0 at the end. Fails once the request's
// deadline has passed.
[[nodiscard]] Result<std::size_t> ReadBody(Body& body, std::span<std::byte> buffer);

}  // namespace quorvel::https
