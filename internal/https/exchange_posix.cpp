// libcurl implementation of one HTTPS exchange for the POSIX build; nothing portable here.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/common/ascii.h"
#include "internal/common/env.h"
#include "internal/https/exchange.h"

namespace quorvel::https {
namespace {

using Clock = std::chrono::steady_clock;

// Above this much unread body the transfer pauses until the reader catches up.
constexpr std::size_t kPauseAbove = 256 * 1024;

struct MultiCloser {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct EasyCloser {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListCloser {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Blanks around a header line's parts, and the line break at its end.
std::string_view TrimSpace(std::string_view text) {
  return ascii::TrimRight(ascii::TrimLeft(text), " \t\r\n");
}

long CeilMillis(Clock::duration d) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return static_cast<long>(std::clamp<decltype(ms)>(ms, 1, 365LL * 24 * 3600 * 1000));
}

}  // namespace

struct Body {
  std::unique_ptr<CURLM, MultiCloser> multi;
  std::unique_ptr<CURL, EasyCloser> easy;
  std::unique_ptr<curl_slist, ListCloser> headerList;
  bool attached = false;
  Clock::time_point deadline;
  char errorText[CURL_ERROR_SIZE] = {};

  // The head as it arrives; a 1xx head is replaced by the next.
  int statusCode = 0;
  std::string reasonPhrase;
  std::vector<Header> headers;
  bool headDone = false;

  std::string pending;  // body bytes received and not yet read
  std::size_t offset = 0;
  // While ReadBody waits for the transfer with nothing pending, the body goes straight into the
  // reader's buffer (one copy fewer); what does not fit goes to pending.
  std::span<std::byte> target;
  std::size_t targetFilled = 0;
  bool paused = false;
  bool done = false;
  CURLcode result = CURLE_OK;

  ~Body() {
    if (attached) curl_multi_remove_handle(multi.get(), easy.get());
  }
};

void BodyDeleter::operator()(Body* body) const { delete body; }

namespace {

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto& body = *static_cast<Body*>(user);
  std::string_view line(data, size * count);
  if (body.headDone) return size * count;  // trailers
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 404 Not Found": a new head begins.
    body.headers.clear();
    body.reasonPhrase.clear();
    body.statusCode = 0;
    std::size_t space = line.find(' ');
    if (space != std::string_view::npos) {
      std::string_view rest = line.substr(space + 1);
      int code = 0;
      std::size_t i = 0;
      for (; i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9'; ++i) {
        code = code * 10 + (rest[i] - '0');
      }
      body.statusCode = code;
      const std::string_view phrase = ascii::TrimRight(rest.substr(i), "\r\n");
      body.reasonPhrase = std::string(ascii::TrimLeft(phrase, " "));
    }
    return size * count;
  }
  if (line == "\r\n" || line == "\n") {
    if (body.statusCode >= 200) body.headDone = true;
    return size * count;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !body.headers.empty()) {
    body.headers.back().value += " ";
    body.headers.back().value += TrimSpace(line);
    return size * count;
  }
  std::size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    body.headers.push_back({std::string(TrimSpace(line.substr(0, colon))),
                            std::string(TrimSpace(line.substr(colon + 1)))});
  }
  return size * count;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto& body = *static_cast<Body*>(user);
  const std::size_t n = size * count;
  if (body.offset == body.pending.size()) {
    body.pending.clear();
    body.offset = 0;
  }
  if (body.targetFilled < body.target.size()) {
    // The target is set only while nothing is pending, so the bytes keep their order.
    const std::size_t direct = std::min(n, body.target.size() - body.targetFilled);
    std::memcpy(body.target.data() + body.targetFilled, data, direct);
    body.targetFilled += direct;
    // The rest is kept whatever is pending: a call that took a part cannot pause.
    body.pending.append(data + direct, n - direct);
    return n;
  }
  if (body.pending.size() - body.offset > kPauseAbove) {
    body.paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  body.pending.append(data, n);
  return n;
}

Error CurlError(const Body& body, CURLcode code) {
  std::string text = body.errorText[0] ? body.errorText : curl_easy_strerror(code);
  return Error{text};
}

// One step of the transfer: lets curl work, then waits for the network (at most until the
// deadline) unless there is already something for the caller. While the body is read the head is
// long done, so only untilHead lets a finished head end the step without waiting.
Status Pump(Body& body, bool untilHead) {
  Clock::time_point now = Clock::now();
  if (now >= body.deadline) return Fail("timeout: operation timed out");
  int running = 0;
  CURLMcode mc = curl_multi_perform(body.multi.get(), &running);
  if (mc != CURLM_OK) return Fail(curl_multi_strerror(mc));
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(body.multi.get(), &queued)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == body.easy.get()) {
      body.done = true;
      body.result = msg->data.result;
    }
  }
  if (body.done || (untilHead && body.headDone) || body.offset < body.pending.size() ||
      body.targetFilled > 0) {
    return {};
  }
  long wait = std::min<long>(CeilMillis(body.deadline - now), 1000);
  mc = curl_multi_poll(body.multi.get(), nullptr, 0, static_cast<int>(wait), nullptr);
  if (mc != CURLM_OK) return Fail(curl_multi_strerror(mc));
  return {};
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

Result<ExchangeResponse> Exchange(const ExchangeRequest& request) {
  GlobalInit();
  auto body = BodyHandle(new Body());
  body->deadline = request.deadline;
  body->multi.reset(curl_multi_init());
  body->easy.reset(curl_easy_init());
  if (!body->multi || !body->easy) return Fail("curl: out of memory");
  CURL* easy = body->easy.get();

  for (const Header& header : request.headers) {
    std::string line = header.name + ": " + header.value;
    curl_slist* list = curl_slist_append(body->headerList.get(), line.c_str());
    if (!list) return Fail("curl: out of memory");
    body->headerList.release();
    body->headerList.reset(list);
  }
  // curl adds "Accept: */*" unless told to leave it out; only the caller's fields go out.
  if (curl_slist* list = curl_slist_append(body->headerList.get(), "Accept:")) {
    body->headerList.release();
    body->headerList.reset(list);
  }

  const Clock::duration remaining = request.deadline - Clock::now();
  if (remaining <= Clock::duration::zero()) return Fail("timeout: operation timed out");
  const std::string caFile = EnvironmentVariable("SSL_CERT_FILE").value_or("");
  const std::string caDir = EnvironmentVariable("SSL_CERT_DIR").value_or("");
  const Proxy& via = request.proxy;
  const std::string proxy =
      via.address.empty() ? "" : (via.tls ? "https://" : "http://") + via.address;

  bool ok =
      curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) ==
          CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS)) ==
          CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, body->headerList.get()) == CURLE_OK &&
      // The proxy is ours to choose: an empty CURLOPT_PROXY keeps curl from reading the
      // environment, an empty CURLOPT_NOPROXY from applying NO_PROXY a second time.
      curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str()) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_NOPROXY, "") == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_HTTPPROXYTUNNEL, via.address.empty() ? 0L : 1L) ==
          CURLE_OK &&
      // The caller's fields go to the server only, never on the CONNECT.
      curl_easy_setopt(easy, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE)) ==
          CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      // Connection, proxy tunnel and TLS handshake. The whole deadline is watched by Pump; curl's
      // own limits are only backstops beyond it, so that a deadline that runs out in the
      // handshake ends as the deadline (curl's timer may fire a little before ours, with its
      // own text).
      curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                       request.handshakeTimeout < remaining
                           ? CeilMillis(request.handshakeTimeout)
                           : CeilMillis(remaining) + 1000) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, CeilMillis(remaining) + 1000) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, body->errorText) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_HEADERDATA, body.get()) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, body.get()) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 64L * 1024) == CURLE_OK;
  // Like OpenSSL programs, take the trusted roots from SSL_CERT_FILE / SSL_CERT_DIR when set
  // (libcurl itself ignores them); otherwise the system's.
  if (ok && !caFile.empty()) ok = curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.c_str()) == CURLE_OK;
  if (ok && !caDir.empty()) ok = curl_easy_setopt(easy, CURLOPT_CAPATH, caDir.c_str()) == CURLE_OK;
  if (ok && via.tls) {
    // A TLS proxy is verified like a server, against the same roots.
    ok = curl_easy_setopt(easy, CURLOPT_PROXY_SSLVERSION,
                          static_cast<long>(CURL_SSLVERSION_TLSv1_2)) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYPEER, 1L) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYHOST, 2L) == CURLE_OK;
    if (ok && !caFile.empty()) {
      ok = curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, caFile.c_str()) == CURLE_OK;
    }
    if (ok && !caDir.empty()) {
      ok = curl_easy_setopt(easy, CURLOPT_PROXY_CAPATH, caDir.c_str()) == CURLE_OK;
    }
  }
  if (ok && via.hasUser) {
    // Basic on the CONNECT alone: curl never sends proxy credentials into the tunnel.
    ok = curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC)) ==
             CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, via.user.c_str()) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, via.password.c_str()) == CURLE_OK;
  }
  if (!ok) return Fail("curl: an option was refused (libcurl too old?)");

  if (CURLMcode mc = curl_multi_add_handle(body->multi.get(), easy); mc != CURLM_OK) {
    return Fail(curl_multi_strerror(mc));
  }
  body->attached = true;

  while (!body->headDone && !body->done) TRY(Pump(*body, true));
  if (!body->headDone) {
    return std::unexpected(CurlError(*body, body->result == CURLE_OK ? CURLE_GOT_NOTHING
                                                                      : body->result));
  }

  ExchangeResponse response;
  response.statusCode = body->statusCode;
  response.reasonPhrase = body->reasonPhrase;
  long version = 0;
  if (curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version) == CURLE_OK) {
    response.http2 = version == CURL_HTTP_VERSION_2_0;
  }
  if (response.http2) response.reasonPhrase.clear();
  response.headers = body->headers;
  response.body = std::move(body);
  return response;
}

Result<std::size_t> ReadBody(Body& body, std::span<std::byte> buffer) {
  for (;;) {
    if (body.offset < body.pending.size()) {
      std::size_t n = std::min(buffer.size(), body.pending.size() - body.offset);
      std::memcpy(buffer.data(), body.pending.data() + body.offset, n);
      body.offset += n;
      return n;
    }
    if (body.done) {
      if (body.result != CURLE_OK) return std::unexpected(CurlError(body, body.result));
      return std::size_t{0};
    }
    if (body.paused) {
      body.paused = false;
      // Unpausing may hand over the held-back data at once, through OnBody.
      curl_easy_pause(body.easy.get(), CURLPAUSE_CONT);
      continue;
    }
    body.target = buffer;
    body.targetFilled = 0;
    Status pumped = Pump(body, false);
    const std::size_t n = body.targetFilled;
    body.target = {};
    body.targetFilled = 0;
    if (n > 0) return n;
    TRY(pumped);
  }
}

}  // namespace quorvel::https
