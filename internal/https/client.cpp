#include "internal/https/client.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/common/ascii.h"
#include "internal/common/base64.h"
#include "internal/common/text.h"
#include "internal/https/headers.h"
#include "internal/https/proxy.h"
#include "internal/https/status_text.h"
#include "internal/https/url.h"

#ifndef QUORVEL_HTTPS_USER_AGENT
// Used only when the build does not define a name of its own.
#define QUORVEL_HTTPS_USER_AGENT "quorvel_launcher"
#endif

namespace quorvel::https {
namespace {

using Clock = std::chrono::steady_clock;

// Counts requests, not redirects: the first one and up to nine that follow. If the tenth answer is
// a redirect too, Get fails.
constexpr int kMaxRequests = 10;

// The URL as messages show it: the request form with the user information put back, its
// password hidden.
std::string DisplayURL(const URL& url) {
  std::string text = RequestURL(url);
  return text.insert(std::string_view("https://").size(), RedactedUserInfo(url));
}

// Picks the largest unit that divides the duration evenly, so nothing is rounded: 30 s gives
// "30s", 1.5 s gives "1500ms", and one nanosecond more gives "1500000001ns".
std::string DurationText(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  if (d % seconds(1) == nanoseconds(0)) return std::to_string(duration_cast<seconds>(d).count()) + "s";
  if (d % milliseconds(1) == nanoseconds(0)) {
    return std::to_string(duration_cast<milliseconds>(d).count()) + "ms";
  }
  return std::to_string(d.count()) + "ns";
}

// One context for every failure of a request: the URL (password hidden) and the time limit.
struct Failure {
  // Already redacted when stored, since it is printed as it is. Get replaces it at each redirect,
  // so an error names the hop that failed.
  std::string url;
  Clock::time_point deadline;
  std::chrono::nanoseconds timeout;

  std::unexpected<Error> operator()(std::string_view text) const {
    return Fail("Get " + GoQuote(url) + ": " + std::string(text));
  }
  // A platform error; once the deadline has passed it is reported as the time limit.
  std::unexpected<Error> Platform(const Error& error) const {
    if (Clock::now() >= deadline) return TimedOut();
    return (*this)(error.message);
  }
  // Names the limit of the whole operation, not the time that was left for this hop or read.
  std::unexpected<Error> TimedOut() const {
    return (*this)("timed out: the request did not finish within its time limit of " +
                   DurationText(timeout));
  }
};

}  // namespace

// The state of one body between calls of Read. It must stay at one address once inflateInit2 has
// run, because zlib's internal state points back to zs; held by pointer, it stays put when the
// Response is moved.
struct BodyReader {
  BodyHandle raw;
  Failure failure;
  bool gzip = false;
  // Zeroed, as inflateInit2 expects: null allocator functions select zlib's own, and there is no
  // input yet.
  z_stream zs{};
  bool zInitialized = false;
  bool memberStarted = false;  // bytes of the current gzip member have gone in
  // Compressed input. The bytes from inPos up to inLen are still to be decoded; the buffer is
  // refilled only when the two meet.
  std::array<std::byte, 16384> in{};
  std::size_t inPos = 0;
  std::size_t inLen = 0;
  bool rawEnd = false;
  // Both this and rawCount measure the body as transferred, before any gzip decoding.
  std::optional<std::uint64_t> contentLength;
  std::uint64_t rawCount = 0;

  ~BodyReader() {
    if (zInitialized) inflateEnd(&zs);
  }
};

// Defined here because the header only declares BodyReader, and delete needs the complete type to
// run its destructor.
void BodyReaderDeleter::operator()(BodyReader* reader) const { delete reader; }

namespace {

// The buffer must not be empty: a result of 0 is taken as the end of the body. The deadline is
// checked before each read, so a caller that pauses too long between reads gets the time limit
// error.
Result<std::size_t> ReadRaw(BodyReader& r, std::span<std::byte> buffer) {
  if (Clock::now() >= r.failure.deadline) return r.failure.TimedOut();
  Result<std::size_t> n = ReadBody(*r.raw, buffer);
  if (!n) return r.failure.Platform(n.error());
  r.rawCount += *n;
  if (*n == 0) {
    r.rawEnd = true;
    // A connection that closes early must not pass for a complete body.
    if (r.contentLength && r.rawCount < *r.contentLength) return r.failure("unexpected EOF");
  }
  return n;
}

// Loops until there is output or the body ends, because inflate can use up input, such as a gzip
// header, without producing a byte, and returning 0 then would tell the caller the body is over.
Result<std::size_t> ReadGzip(BodyReader& r, std::span<std::byte> buffer) {
  if (!r.zInitialized) {
    // Adding 16 makes zlib expect a gzip wrapper instead of its own format; MAX_WBITS allows the
    // largest window.
    if (inflateInit2(&r.zs, 16 + MAX_WBITS) != Z_OK) return r.failure("gzip: out of memory");
    r.zInitialized = true;
  }
  for (;;) {
    if (r.inPos == r.inLen && !r.rawEnd) {
      std::size_t n = TRY(ReadRaw(r, r.in));
      r.inPos = 0;
      r.inLen = n;
      continue;
    }
    if (r.inPos == r.inLen) {
      // End of the raw body: fine between members (or before the first), short inside one.
      if (r.memberStarted) return r.failure("unexpected EOF");
      return std::size_t{0};
    }
    r.zs.next_in = reinterpret_cast<Bytef*>(r.in.data() + r.inPos);
    r.zs.avail_in = static_cast<uInt>(r.inLen - r.inPos);
    r.zs.next_out = reinterpret_cast<Bytef*>(buffer.data());
    // avail_out is narrower than size_t on 64-bit systems. Without the cap, a 4 GiB buffer would
    // turn into 0 bytes of room.
    r.zs.avail_out = static_cast<uInt>(std::min<std::size_t>(buffer.size(), 1u << 30));
    r.memberStarted = true;
    int rc = inflate(&r.zs, Z_NO_FLUSH);
    // inflate leaves the unread rest in avail_in: with 500 bytes in the buffer and 120 left over,
    // decoding goes on at 380.
    r.inPos = r.inLen - r.zs.avail_in;
    std::size_t produced = static_cast<std::size_t>(
        reinterpret_cast<std::byte*>(r.zs.next_out) - buffer.data());
    if (rc == Z_STREAM_END) {
      // Another member may follow, as gzip allows.
      inflateReset(&r.zs);
      // Input after this point has to be a new member; bytes that are not gzip fail on their
      // header and are not skipped. Z_BUF_ERROR below only means that no progress was possible, so
      // the loop fetches more input.
      r.memberStarted = false;
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      return r.failure(std::string("gzip: ") + (r.zs.msg ? r.zs.msg : "invalid data"));
    }
    if (produced > 0) return produced;
  }
}

// Hosts are compared as text without a lookup. Ports are compared as numbers after the default is
// filled in, so a URL without a port matches one that spells out the default.
bool SameOrigin(const URL& a, const URL& b) {
  const auto port = [](const URL& url) { return ascii::ParseDecimal(PortOrDefault(url)); };
  return ascii::EqualFold(a.scheme, b.scheme) && ascii::EqualFold(a.host, b.host) &&
         port(a) == port(b);
}

// The variables when either is set (NO_PROXY alone keeps its hosts off the system's proxy too),
// else the system's settings where the options ask for them, else a direct connection.
Result<Proxy> ChooseRequestProxy(const ProxySettings& variables, bool systemProxy, const URL& url,
                                 Clock::time_point deadline) {
  const std::string port = PortOrDefault(url);
  if (!variables.httpsProxy.empty() || !systemProxy) return ChooseProxy(variables, url.host, port);
  if (NoProxyMatches(variables.noProxy, url.host, port)) return Proxy{};
  return SystemProxy(RequestURL(url), url.host, port, deadline);
}

// The client sends only GET, so these codes need no different treatment. 304 is left out because
// it answers a conditional request and must reach the caller.
bool IsRedirect(int code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

}  // namespace

std::string_view DefaultUserAgent() { return QUORVEL_HTTPS_USER_AGENT; }

Status CheckAccessToken(std::string_view token) {
  for (char c : token) {
    // CR and LF would end the header field and start another; NUL ends it early on some stacks.
    if (ascii::IsControl(c)) {
      return Fail(std::string("access token refused: it holds ") +
                  (c == '\r' || c == '\n' ? "a line break"
                   : c == '\0'             ? "a NUL character"
                                           : "a control character") +
                  ", which cannot be sent in a header; nothing was sent");
    }
  }
  return {};
}

namespace {

Result<URL> ResolveRedirect(const URL& current, std::string_view location) {
  Result<URL> reference = ParseURL(location);
  if (!reference) {
    return Fail("failed to parse Location header " + GoQuote(RedactURL(location)) + ": " +
                reference.error().message);
  }
  URL target = ResolveReference(current, *reference);
  if (!IsHTTPS(target)) {
    return Fail("redirect to " + GoQuote(RedactURL(location)) +
                " refused: only https URLs are followed");
  }
  return target;
}

}  // namespace

// Gives the target as messages show it, with its password hidden. Get calls ResolveRedirect
// itself, since it needs the parsed URL for the next request.
Result<std::string> RedirectTarget(std::string_view requestURL, std::string_view location) {
  URL current = TRY(ParseURL(requestURL));
  URL target = TRY(ResolveRedirect(current, location));
  return DisplayURL(target);
}

Result<Response> Get(std::string_view url, const ClientOptions& options) {
  const Clock::time_point start = Clock::now();
  // No limit is a deadline far beyond any run of the program.
  const Clock::time_point deadline =
      options.timeout > std::chrono::nanoseconds::zero()
          ? start + std::chrono::duration_cast<Clock::duration>(options.timeout)
          : start + std::chrono::hours(24 * 365 * 100);
  Failure failure{RedactURL(url), deadline, options.timeout};

  URL current = TRY(ParseURL(url));
  if (!IsHTTPS(current)) {
    return failure("unsupported protocol scheme " + GoQuote(current.scheme));
  }
  // The token goes to its origin only, and never again once a redirect has left it.
  std::optional<URL> tokenOrigin;
  if (!options.accessToken.empty()) {
    if (Status usable = CheckAccessToken(options.accessToken); !usable) {
      return failure(usable.error().message);
    }
    // An origin that does not parse or is not https is no error: tokenOrigin stays empty and the
    // request goes out without the token.
    if (Result<URL> origin = ParseURL(options.tokenOrigin); origin && IsHTTPS(*origin)) {
      tokenOrigin = std::move(*origin);
    }
  }
  // Read once, so all hops follow the same settings; the proxy itself is chosen anew for each hop,
  // as the host may change.
  const ProxySettings proxySettings = ProxySettingsFromEnvironment();
  std::string referer;
  for (int request = 1;; ++request) {
    if (current.host.empty()) return failure("no host in request URL");
    // Runs on the first request too, so a URL outside the origin drops the token at once. The
    // reset is what makes the loss last when a later hop returns.
    if (tokenOrigin && !SameOrigin(current, *tokenOrigin)) tokenOrigin.reset();
    ExchangeRequest exchange;
    exchange.url = RequestURL(current);
    exchange.headers.push_back({"User-Agent", std::string(DefaultUserAgent())});
    exchange.headers.push_back({"Accept-Encoding", "gzip"});
    // User information written into the URL is that request's own authorization; the token
    // stands back for it.
    if (current.hasUser) {
      // For user "u" and password "p" the encoded text is "u:p", sent as "Basic dTpw".
      exchange.headers.push_back(
          {"Authorization", "Basic " + EncodeBase64(current.user + ":" + current.password)});
    } else if (tokenOrigin) {
      exchange.headers.push_back({"Authorization", "token " + options.accessToken});
    }
    if (!referer.empty()) exchange.headers.push_back({"Referer", referer});
    // Appended, not merged: a field named like one above stands beside it in the list and does not
    // replace it.
    exchange.headers.insert(exchange.headers.end(), options.headers.begin(), options.headers.end());
    Result<Proxy> proxy = ChooseRequestProxy(proxySettings, options.systemProxy, current, deadline);
    if (!proxy) return failure(proxy.error().message);
    exchange.proxy = std::move(*proxy);
    exchange.deadline = deadline;
    exchange.handshakeTimeout = options.handshakeTimeout;
    // Choosing the proxy may have used up the remaining time.
    if (Clock::now() >= deadline) return failure.TimedOut();

    Result<ExchangeResponse> answer = Exchange(exchange);
    if (!answer) return failure.Platform(answer.error());

    // A redirect code with no Location, or an empty one, is not followed; it is returned as the
    // final response.
    const Header* location = FindHeader(answer->headers, "Location");
    if (IsRedirect(answer->statusCode) && location && !location->value.empty()) {
      if (request == kMaxRequests) {
        return failure("stopped after " + std::to_string(kMaxRequests) + " redirects");
      }
      Result<URL> target = ResolveRedirect(current, location->value);
      if (!target) return failure(target.error().message);
      // The request form carries no user information, so credentials in the old URL do not go into
      // the next request's Referer.
      referer = exchange.url;
      current = std::move(*target);
      // Changed only after the target was accepted, so a bad Location is reported under the URL
      // that sent it.
      failure.url = DisplayURL(current);
      continue;
    }

    Response response;
    response.statusCode = answer->statusCode;
    response.status = StatusText(answer->statusCode, answer->reasonPhrase, answer->http2);
    response.http2 = answer->http2;
    response.url = exchange.url;
    auto reader = std::unique_ptr<BodyReader, BodyReaderDeleter>(new BodyReader());
    reader->raw = std::move(answer->body);
    // A copy that holds the final URL and the original deadline, so reading the body counts
    // against the same limit.
    reader->failure = failure;
    // These answers have no body, yet a 304 may state the length of the full content; expecting it
    // would turn the empty body into "unexpected EOF".
    if (answer->statusCode != 204 && answer->statusCode != 304) {
      if (const auto value = ContentLength(answer->headers)) reader->contentLength = *value;
    }
    const Header* encoding = FindHeader(answer->headers, "Content-Encoding");
    // Only a lone "gzip", in any letter case, is decoded; with another value the body is passed on
    // as it came and its fields stay listed.
    reader->gzip = encoding && ascii::EqualFold(ascii::Trim(encoding->value), "gzip");
    response.gzip = reader->gzip;
    // The fields are moved out here, so lookups in answer->headers have to come before this loop.
    for (Header& header : answer->headers) {
      // Once decoded, the encoding and the encoded length no longer describe what Read gives.
      if (reader->gzip && (ascii::EqualFold(header.name, "Content-Encoding") ||
                           ascii::EqualFold(header.name, "Content-Length"))) {
        continue;
      }
      response.headers.push_back(std::move(header));
    }
    response.body = std::move(reader);
    return response;
  }
}

Result<std::size_t> Read(Response& response, std::span<std::byte> buffer) {
  BodyReader& reader = *response.body;
  // Returns before ReadRaw, which would take a zero-byte read for the end of the body.
  if (buffer.empty()) return std::size_t{0};
  if (!reader.gzip) {
    if (reader.rawEnd) return std::size_t{0};
    return ReadRaw(reader, buffer);
  }
  return ReadGzip(reader, buffer);
}

}  // namespace quorvel::https
