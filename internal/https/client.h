// The HTTPS client: GET of an https URL with redirects, gzip decoding, the proxy from the
// environment and one time limit for the whole operation, on top of the platform's one-exchange
// stack (exchange.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/common/error.h"
#include "internal/https/exchange.h"

namespace quorvel::https {

// The User-Agent of every request.
[[nodiscard]] std::string_view DefaultUserAgent();

struct ClientOptions {
  // From the start of Get until the body has been read to its end, across all redirects;
  // zero or less: no limit.
  std::chrono::nanoseconds timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds handshakeTimeout{std::chrono::seconds(10)};
  // Sent on every request, redirected ones included, after the client's own fields (conditional
  // and range fields of a download, whose validators may come from the last host of the chain).
  std::vector<Header> headers;
  // An access token, sent as "Authorization: token TOKEN" on requests to the origin (scheme, host,
  // port) of the URL tokenOrigin, and only until a redirect leaves that origin; never on a proxy's
  // CONNECT, never on a request whose URL carries user information of its own, in no message.
  // Get refuses a token that CheckAccessToken refuses before anything is sent. Empty: none.
  std::string accessToken;
  std::string tokenOrigin;
  // Without proxy variables, the system's proxy settings choose (Windows; elsewhere there are
  // none); false: the variables alone.
  bool systemProxy = false;
};

// Fails, without showing the token, when it holds a byte that cannot go into a header field
// (CR, LF, NUL or another control character).
[[nodiscard]] Status CheckAccessToken(std::string_view token);

// The decoded body of a response; released (and its connection closed) when the Response dies.
struct BodyReader;
struct BodyReaderDeleter {
  void operator()(BodyReader* reader) const;
};

struct Response {
  int statusCode = 0;
  std::string status;  // "404 Not Found"
  bool http2 = false;  // the server chose HTTP/2 through ALPN
  std::vector<Header> headers;
  std::string url;  // the URL of the final request, without user information
  bool gzip = false;  // Read decodes the body; Content-Encoding and Content-Length are not listed
  std::unique_ptr<BodyReader, BodyReaderDeleter> body;
};

// GETs url, following up to nine redirects (301, 302, 303, 307, 308 with a Location), and returns
// once the head of the final response has arrived. Refuses, before anything is sent, a URL or a
// redirect target whose scheme is not https. Sends User-Agent, "Accept-Encoding: gzip",
// Authorization (Basic) when the URL carries user information, else the access token where
// options allow it, Referer on redirected requests, and options.headers on every request. Errors that name a URL show it with its password hidden.
[[nodiscard]] Result<Response> Get(std::string_view url, const ClientOptions& options = {});

// Reads up to buffer.size() bytes of the body, gzip-decoded when the response says
// "Content-Encoding: gzip"; 0 at the end. Fails when the time limit has passed or the body ends
// before its Content-Length.
[[nodiscard]] Result<std::size_t> Read(Response& response, std::span<std::byte> buffer);

// What follows a redirect answer: the target resolved against the URL of the request, or an
// error when the target is not https or does not parse. Part of Get; exposed for tests.
[[nodiscard]] Result<std::string> RedirectTarget(std::string_view requestURL,
                                                 std::string_view location);

}  // namespace quorvel::https
