// Win32/WinHTTP implementation of one HTTPS exchange; nothing portable here.
#include "internal/https/exchange.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "internal/common/ascii.h"
#include "internal/common/system_error_win.h"
#include "internal/common/base64.h"
#include "internal/common/win32_win.h"
#include "internal/https/headers.h"
#include "internal/https/secure_failure.h"
#include "internal/https/proxy_win.h"

namespace quorvel::https {
namespace {

using Clock = std::chrono::steady_clock;

struct InternetCloser {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

// Windows' own texts for the WinHTTP codes: Wine's message tables have none for them.
std::optional<std::string_view> WinHttpText(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_OUT_OF_HANDLES: return "No more handles could be generated at this time";
    case ERROR_WINHTTP_TIMEOUT: return "The operation timed out";
    case ERROR_WINHTTP_INTERNAL_ERROR: return "An internal error occurred in WinHTTP";
    case ERROR_WINHTTP_INVALID_URL: return "The URL is invalid";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "The URL does not use a recognized protocol";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "The server name or address could not be resolved";
    case ERROR_WINHTTP_INVALID_OPTION: return "An invalid option value was specified";
    case ERROR_WINHTTP_OPERATION_CANCELLED: return "The operation was canceled";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "A connection with the server could not be established";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "The connection with the server was terminated abnormally";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return "The date in the certificate is invalid or has expired";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return "The host name in the certificate is invalid or does not match";
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      return "The server requires a client certificate";
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return "The certificate authority is invalid or incorrect";
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
      return "Revocation of the certificate could not be checked";
    case ERROR_WINHTTP_HEADER_NOT_FOUND: return "The requested header could not be located";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "The server returned an invalid or unrecognized response";
    case ERROR_WINHTTP_INVALID_HEADER: return "The header is invalid";
    case ERROR_WINHTTP_REDIRECT_FAILED: return "The redirection failed";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "An error occurred in the secure channel support";
    case ERROR_WINHTTP_SECURE_INVALID_CERT: return "The certificate is invalid";
    case ERROR_WINHTTP_SECURE_CERT_REVOKED: return "The certificate has been revoked";
    case ERROR_WINHTTP_SECURE_FAILURE: return "A security error occurred";
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
      return "The certificate is not valid for the requested usage";
    case ERROR_WINHTTP_HEADER_COUNT_EXCEEDED:
      return "The server response contains too many headers";
    case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW: return "The server response header is too large";
    case ERROR_WINHTTP_SECURE_FAILURE_PROXY: return "A security error occurred with the proxy";
    default: return std::nullopt;
  }
}

std::string SystemText(DWORD code) {
  if (std::optional<std::string_view> text = WinHttpText(code)) {
    return std::string(*text);
  }
  return Win32ErrorText(code);
}

bool IsTimeout(DWORD code) { return code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT; }

// Texts only: the portable client puts the URL in front, as for every platform.
std::unexpected<Error> ExchangeFailure(DWORD code) {
  // Wine reports a stalled head or body as WSAETIMEDOUT where Windows says ERROR_WINHTTP_TIMEOUT;
  // both are a limit of ours running out.
  return Fail(SystemText(IsTimeout(code) ? ERROR_WINHTTP_TIMEOUT : code));
}

// The same for a failed handshake, with the reasons that WinHTTP's secure-failure flags give
// after the system's words ("An error occurred in the secure channel support: the server's
// certificate is not valid for this host name"). Without flags (Wine sends none) the words stay
// alone.
std::unexpected<Error> HandshakeFailure(DWORD code, DWORD secureFlags) {
  std::unexpected<Error> failure = ExchangeFailure(code);
  if (const std::string reasons = SecureFailureReasons(secureFlags); !reasons.empty()) {
    failure.error().message += ": " + reasons;
  }
  return failure;
}

// The portable table's flags are WinHTTP's own.
static_assert(kSecureFailureRevocationUnknown == WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED);
static_assert(kSecureFailureInvalidCert == WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT);
static_assert(kSecureFailureRevoked == WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED);
static_assert(kSecureFailureUntrustedRoot == WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA);
static_assert(kSecureFailureNameMismatch == WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID);
static_assert(kSecureFailureDateInvalid == WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID);
static_assert(kSecureFailureWrongUsage == WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE);
static_assert(kSecureFailureChannelError == WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR);

std::unexpected<Error> DeadlineFailure() { return Fail(SystemText(ERROR_WINHTTP_TIMEOUT)); }

// Whole milliseconds left until the deadline, at least 1 while any time is left; nullopt once it
// has passed.
std::optional<int> MillisecondsLeft(Clock::time_point deadline) {
  Clock::duration left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) {
    return std::nullopt;
  }
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::clamp<decltype(ms)>(ms, 1, INT_MAX));
}

bool SetDword(HINTERNET handle, DWORD option, DWORD value) {
  return WinHttpSetOption(handle, option, &value, sizeof value) != FALSE;
}

// Sets every WinHTTP limit of the request to `ms`, the wait for the response head included.
bool SetAllTimeouts(HINTERNET request, int ms) {
  return WinHttpSetTimeouts(request, ms, ms, ms, ms) != FALSE &&
         SetDword(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, static_cast<DWORD>(ms));
}

std::optional<std::wstring> QueryText(HINTERNET request, DWORD info) {
  DWORD bytes = 0;
  WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &bytes,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    return std::nullopt;
  }
  std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (!WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &bytes,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  text.resize(bytes / sizeof(wchar_t));
  return text;
}

// What WinHTTP reports about the one operation in flight on a request. WinHTTP's own threads
// write it, so it lives exactly as long as the request handle: from the moment it is the handle's
// context, only the HANDLE_CLOSING notice frees it.
struct Pending {
  HANDLE done = nullptr;               // set once the operation in flight has finished
  std::atomic<bool> connected{false};  // connection, tunnel and handshake are over
  DWORD error = 0;                     // the operation's failure, 0 when it succeeded
  std::atomic<DWORD> secureFlags{0};   // why the certificate was refused (SECURE_FAILURE)
  DWORD count = 0;                     // bytes available or read
  // WinHttpReadData's target: a read abandoned at the deadline may still write into it.
  std::array<std::byte, 256 * 1024> buffer;

  // Through a proxy, the caller's header fields go on once the tunnel is up: WinHTTP puts the
  // fields added before the send on the CONNECT as well (Wine does), and they may carry the
  // server's Authorization. The proxy's Basic credentials, meant for the CONNECT alone, come off
  // at the same moment, before the request inside the tunnel is written.
  std::wstring tunnelHeaders;
  bool dropProxyAuthorization = false;
  std::atomic<bool> tunnelHeadersPlaced{false};
  DWORD tunnelHeadersError = 0;

  ~Pending() {
    if (done) CloseHandle(done);
  }
};

// The calls and the closing of the request all happen on the caller's thread; WinHTTP's threads
// only report through here, so a close at the deadline never races another call on the handle.
// Runs on WinHTTP's thread inside the send, between the tunnel's set-up and the writing of the
// request: the caller's thread makes no call on the handle meanwhile.
void PlaceTunnelHeaders(HINTERNET request, Pending& pending) {
  if (pending.tunnelHeaders.empty() || pending.tunnelHeadersPlaced) {
    return;
  }
  // An empty value with REPLACE removes the field.
  if (pending.dropProxyAuthorization &&
      !WinHttpAddRequestHeaders(request, L"Proxy-Authorization:", static_cast<DWORD>(-1),
                                WINHTTP_ADDREQ_FLAG_REPLACE)) {
    pending.tunnelHeadersError = GetLastError();
    return;
  }
  if (!WinHttpAddRequestHeaders(request, pending.tunnelHeaders.c_str(),
                                static_cast<DWORD>(pending.tunnelHeaders.size()),
                                WINHTTP_ADDREQ_FLAG_ADD)) {
    pending.tunnelHeadersError = GetLastError();
    return;
  }
  pending.tunnelHeadersPlaced = true;
}

void CALLBACK OnStatus(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info,
                       DWORD length) {
  if (context == 0) {
    return;
  }
  Pending& pending = *reinterpret_cast<Pending*>(context);
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
      PlaceTunnelHeaders(handle, pending);
      return;
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
      pending.connected = true;
      return;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      pending.error = 0;
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      pending.error = 0;
      pending.count = *static_cast<const DWORD*>(info);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      pending.error = 0;
      pending.count = length;
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      pending.error = static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError;
      break;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      // Comes before the request's error, which ends the operation: no event here.
      pending.secureFlags |= *static_cast<const DWORD*>(info);
      return;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      delete &pending;
      return;
    default:
      return;
  }
  SetEvent(pending.done);
}

}  // namespace

struct Body {
  // Declared in opening order, so they close in the reverse one: request, connection, session.
  Internet session;
  Internet connection;
  Internet request;
  Pending* pending = nullptr;  // the request's context; freed by WinHTTP once the request closes
  Clock::time_point deadline;
  // Queries in a row that found at least a full TLS record waiting: the body is flowing.
  int fullQueries = 0;

  // Closes the request at once, abandoning the operation in flight. WinHTTP ends that operation
  // (Windows at once; Wine once the receive under way returns) and then frees the context; the
  // caller does not wait for either.
  void Abandon() {
    pending = nullptr;
    request.reset();
  }
};

namespace {

// Waits until the operation in flight has finished (true) or `until` has come (false).
bool Await(const Pending& pending, Clock::time_point until) {
  for (;;) {
    std::optional<int> ms = MillisecondsLeft(until);
    if (WaitForSingleObject(pending.done, ms ? static_cast<DWORD>(*ms) : 0) == WAIT_OBJECT_0) {
      return true;
    }
    if (!ms || Clock::now() >= until) {
      return false;
    }
  }
}

// Waits for the operation just started on the body's request until the deadline. An operation
// still running then is abandoned with the request, and the time limit is what failed.
Result<DWORD> Finish(Body& body) {
  if (!Await(*body.pending, body.deadline)) {
    body.Abandon();
    return DeadlineFailure();
  }
  if (body.pending->error != 0) {
    return ExchangeFailure(body.pending->error);
  }
  return body.pending->count;
}

// Opens the session (direct or through the named proxy, TLS 1.2 and up), the connection and the
// request for the URL.
Status Open(Body& body, const ExchangeRequest& request) {
  std::wstring proxy = WideFromUtf8(request.proxy.address);
  // No agent of our own: the caller's User-Agent travels in its header list. Asynchronous, so
  // that no call can outlast the deadline: WinHTTP's own limits apply to each receive, and a peer
  // that sends a byte now and then would never meet them.
  body.session.reset(request.proxy.address.empty()
                         ? WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                                       WINHTTP_FLAG_ASYNC)
                         : WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.c_str(),
                                       WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
  if (!body.session) {
    return ExchangeFailure(GetLastError());
  }
  HINTERNET session = body.session.get();
  // Windows versions without TLS 1.3 in WinHTTP refuse its flag; TLS 1.2 alone is then the offer.
  if (!SetDword(session, WINHTTP_OPTION_SECURE_PROTOCOLS,
                WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3) &&
      !SetDword(session, WINHTTP_OPTION_SECURE_PROTOCOLS, WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2)) {
    return ExchangeFailure(GetLastError());
  }

  std::wstring wideURL = WideFromUtf8(request.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wideURL.c_str(), static_cast<DWORD>(wideURL.size()), 0, &parts)) {
    return ExchangeFailure(GetLastError());
  }
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
  target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  // The fragment belongs to the client alone and is never sent.
  target.resize(std::min(target.find(L'#'), target.size()));
  if (target.empty()) {
    target = L"/";
  }
  // User information in the URL is not handed to WinHTTP: the caller sends it as a header.
  body.connection.reset(WinHttpConnect(session, host.c_str(), parts.nPort, 0));
  if (!body.connection) {
    return ExchangeFailure(GetLastError());
  }
  body.request.reset(WinHttpOpenRequest(body.connection.get(), L"GET", target.c_str(), nullptr,
                                        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                        WINHTTP_FLAG_SECURE));
  if (!body.request) {
    return ExchangeFailure(GetLastError());
  }
  return {};
}

// Makes a Pending record the request's context and OnStatus its reporter. From here on the
// record belongs to the request: it goes when the handle goes.
Status AttachPending(Body& body) {
  HINTERNET handle = body.request.get();
  auto pending = std::make_unique<Pending>();
  pending->done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!pending->done) {
    return ExchangeFailure(GetLastError());
  }
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(pending.get());
  if (WinHttpSetStatusCallback(handle, OnStatus,
                               WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS |
                                   WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER |
                                   WINHTTP_CALLBACK_FLAG_SEND_REQUEST |
                                   WINHTTP_CALLBACK_FLAG_SECURE_FAILURE |
                                   WINHTTP_CALLBACK_FLAG_HANDLES,
                               0) == WINHTTP_INVALID_STATUS_CALLBACK ||
      !WinHttpSetOption(handle, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
    return ExchangeFailure(GetLastError());
  }
  body.pending = pending.release();
  return {};
}

std::wstring HeaderLines(const std::vector<Header>& headers) {
  std::string lines;
  for (const Header& header : headers) {
    lines += header.name + ": " + header.value + "\r\n";
  }
  return WideFromUtf8(lines);
}

// The request's own rules (no redirects, no cookies, no automatic logon, HTTP/2 where there is
// one) and the caller's header lines, sent as given.
Status SetRequestOptions(HINTERNET handle, const std::vector<Header>& headers) {
  if (!SetDword(handle, WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER) ||
      !SetDword(handle, WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_COOKIES) ||
      !SetDword(handle, WINHTTP_OPTION_AUTOLOGON_POLICY, WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH)) {
    return ExchangeFailure(GetLastError());
  }
  // HTTP/2 where WinHTTP has it (Windows 10 1607 on); Wine refuses the option, HTTP/1.1 serves.
  SetDword(handle, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, WINHTTP_PROTOCOL_FLAG_HTTP2);

  if (!headers.empty()) {
    std::wstring lines = HeaderLines(headers);
    if (!WinHttpAddRequestHeaders(handle, lines.c_str(), static_cast<DWORD>(lines.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD)) {
      return ExchangeFailure(GetLastError());
    }
  }
  return {};
}

// A request through a proxy: the tunnel is never reused (Wine keeps idle connections by the
// proxy's name alone and would send the next request, for any host, down this tunnel, without the
// step that places its header fields), the proxy's Basic credentials go on before the send and the
// caller's fields once the tunnel is up (PlaceTunnelHeaders).
Status PrepareTunnel(HINTERNET handle, const ExchangeRequest& request, Pending& pending) {
  if (!SetDword(handle, WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_KEEP_ALIVE)) {
    return ExchangeFailure(GetLastError());
  }
  const Proxy& proxy = request.proxy;
  if (proxy.hasUser) {
    // Windows answers a proxy's challenge with these itself; Wine sends nothing of them, so the
    // field below carries them on the CONNECT.
    std::wstring user = WideFromUtf8(proxy.user), password = WideFromUtf8(proxy.password);
    WinHttpSetCredentials(handle, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC,
                          user.c_str(), password.c_str(), nullptr);
    SecureZeroMemory(password.data(), password.size() * sizeof(wchar_t));
    std::wstring field = WideFromUtf8("Proxy-Authorization: Basic " +
                                      EncodeBase64(proxy.user + ":" + proxy.password) + "\r\n");
    const BOOL added = WinHttpAddRequestHeaders(handle, field.c_str(),
                                                static_cast<DWORD>(field.size()),
                                                WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
    SecureZeroMemory(field.data(), field.size() * sizeof(wchar_t));
    if (!added) {
      return ExchangeFailure(GetLastError());
    }
    pending.dropProxyAuthorization = true;
  }
  pending.tunnelHeaders = HeaderLines(request.headers);
  return {};
}

// A proxy that answered the CONNECT with 407, which Windows hands over as the response (Wine fails
// the handshake instead): credentials for one more send, the Basic ones of the proxy URL or,
// without them, the user's own logon for Negotiate or NTLM, for the proxy alone (the server's
// logon policy stays the highest). False when the proxy offers nothing they answer.
bool AnswerProxyChallenge(HINTERNET handle, const Proxy& proxy) {
  DWORD supported = 0, first = 0, target = 0;
  if (!WinHttpQueryAuthSchemes(handle, &supported, &first, &target) ||
      target != WINHTTP_AUTH_TARGET_PROXY) {
    return false;
  }
  if (proxy.hasUser) {
    if ((supported & WINHTTP_AUTH_SCHEME_BASIC) == 0) {
      return false;
    }
    std::wstring user = WideFromUtf8(proxy.user), password = WideFromUtf8(proxy.password);
    const BOOL set = WinHttpSetCredentials(handle, WINHTTP_AUTH_TARGET_PROXY,
                                           WINHTTP_AUTH_SCHEME_BASIC, user.c_str(),
                                           password.c_str(), nullptr);
    SecureZeroMemory(password.data(), password.size() * sizeof(wchar_t));
    return set != FALSE;
  }
  for (DWORD scheme : {DWORD{WINHTTP_AUTH_SCHEME_NEGOTIATE}, DWORD{WINHTTP_AUTH_SCHEME_NTLM}}) {
    // No user and no password: the logged-on user's own credentials.
    if ((supported & scheme) != 0 &&
        WinHttpSetCredentials(handle, WINHTTP_AUTH_TARGET_PROXY, scheme, nullptr, nullptr,
                              nullptr)) {
      return true;
    }
  }
  return false;
}

// The request went out through a proxy: its header fields must have gone on with the tunnel.
Status CheckTunnelHeaders(const ExchangeRequest& request, const Pending& pending) {
  if (request.proxy.address.empty() || pending.tunnelHeaders.empty() ||
      pending.tunnelHeadersPlaced) {
    return {};
  }
  if (pending.tunnelHeadersError != 0) {
    return ExchangeFailure(pending.tunnelHeadersError);
  }
  return Fail("the request went out through the proxy without its header fields");
}

// A send through a proxy that failed other than by the deadline: Wine reports a proxy's refusal
// of the tunnel only as a failed handshake, so the proxy is asked once more, on its own, what it
// answers; its refusal replaces the handshake's text.
Error ExplainTunnelFailure(const ExchangeRequest& request, Error failure) {
  if (failure.message == SystemText(ERROR_WINHTTP_TIMEOUT)) {
    return failure;
  }
  std::wstring url = WideFromUtf8(request.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
    return failure;
  }
  const std::string host = Utf8FromWide(std::wstring_view(parts.lpszHostName, parts.dwHostNameLength));
  std::string tunnel = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  tunnel.append(":").append(std::to_string(parts.nPort));
  if (std::optional<std::string> refusal =
          ProxyTunnelRefusal(request.proxy, tunnel, request.deadline)) {
    return Error{"the proxy refused the tunnel: " + *refusal};
  }
  return failure;
}

// Sends the request and waits until it has gone out, the handshake within its limit.
Status Send(Body& body, const ExchangeRequest& request) {
  HINTERNET handle = body.request.get();
  // The deadline is kept by the waits below. WinHTTP's own limits (each receive, the wait for the
  // head included; the plain receive limit does not cover that under Wine) only end the work of a
  // request abandoned at the deadline, so they are the whole time that is left.
  std::optional<int> left = MillisecondsLeft(request.deadline);
  if (!left) {
    return DeadlineFailure();
  }
  if (!SetAllTimeouts(handle, *left)) {
    return ExchangeFailure(GetLastError());
  }
  // Name resolution, connection, proxy tunnel and TLS handshake happen in WinHttpSendRequest
  // within the handshake limit; once the request goes out (SENDING_REQUEST), only the deadline
  // bounds the rest. Wine's WinHttpSendRequest may also wait for the response head.
  const Clock::time_point handshakeEnd = Clock::now() + request.handshakeTimeout;
  if (!WinHttpSendRequest(handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                          reinterpret_cast<DWORD_PTR>(body.pending))) {
    return ExchangeFailure(GetLastError());
  }
  for (;;) {
    bool connected = body.pending->connected;
    if (Await(*body.pending, connected ? request.deadline
                                       : std::min(request.deadline, handshakeEnd))) {
      break;
    }
    // The handshake limit has run out unless the connection came up in the meantime.
    if (!body.pending->connected || Clock::now() >= request.deadline) {
      body.Abandon();
      return DeadlineFailure();
    }
  }
  if (body.pending->error != 0) {
    // A handshake that fails as its limit runs out is reported as the limit.
    bool late = Clock::now() >= (body.pending->connected
                                     ? request.deadline
                                     : std::min(request.deadline, handshakeEnd));
    return late ? DeadlineFailure()
                : HandshakeFailure(body.pending->error, body.pending->secureFlags);
  }
  return {};
}

// Waits for the response head within the deadline and reads its status, protocol, reason
// phrase and header fields.
Result<ExchangeResponse> ReadHead(Body& body) {
  HINTERNET handle = body.request.get();
  if (!WinHttpReceiveResponse(handle, nullptr)) {
    return ExchangeFailure(GetLastError());
  }
  TRY(Finish(body));

  ExchangeResponse response;
  DWORD status = 0;
  DWORD statusBytes = sizeof status;
  if (!WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusBytes,
                           WINHTTP_NO_HEADER_INDEX)) {
    return ExchangeFailure(GetLastError());
  }
  response.statusCode = static_cast<int>(status);
  DWORD protocol = 0;
  DWORD protocolBytes = sizeof protocol;
  response.http2 = WinHttpQueryOption(handle, WINHTTP_OPTION_HTTP_PROTOCOL_USED, &protocol,
                                      &protocolBytes) &&
                   (protocol & WINHTTP_PROTOCOL_FLAG_HTTP2) != 0;
  if (!response.http2) {
    if (std::optional<std::wstring> phrase = QueryText(handle, WINHTTP_QUERY_STATUS_TEXT)) {
      response.reasonPhrase = std::string(ascii::TrimLeft(HeadBytes(AsUtf16(*phrase))));
    }
  }
  std::optional<std::wstring> raw = QueryText(handle, WINHTTP_QUERY_RAW_HEADERS_CRLF);
  if (!raw) {
    return ExchangeFailure(GetLastError());
  }
  response.headers = ParseHeaders(HeadBytes(AsUtf16(*raw)));
  return response;
}

}  // namespace

void BodyDeleter::operator()(Body* body) const { delete body; }

Result<ExchangeResponse> Exchange(const ExchangeRequest& request) {
  // WinHTTP reaches a proxy over plain HTTP only; a TLS proxy would be a plain one here.
  if (request.proxy.tls) {
    return Fail("proxy " + request.proxy.address +
                ": WinHTTP cannot reach a proxy over TLS (https://); use an http:// proxy");
  }
  const bool tunnel = !request.proxy.address.empty();
  auto body = std::make_unique<Body>();
  body->deadline = request.deadline;
  TRY(Open(*body, request));
  TRY(AttachPending(*body));
  TRY(SetRequestOptions(body->request.get(), tunnel ? std::vector<Header>() : request.headers));
  if (tunnel) {
    TRY(PrepareTunnel(body->request.get(), request, *body->pending));
  }
  if (Status sent = Send(*body, request); !sent) {
    return std::unexpected(tunnel ? ExplainTunnelFailure(request, std::move(sent.error()))
                                  : std::move(sent.error()));
  }
  ExchangeResponse response = TRY(ReadHead(*body));
  if (tunnel && response.statusCode == 407 &&
      AnswerProxyChallenge(body->request.get(), request.proxy)) {
    // One more send on the same request, which WinHTTP answers the challenge on.
    TRY(Send(*body, request));
    response = TRY(ReadHead(*body));
  }
  // A 407 is the proxy's answer: the request itself never went into a tunnel.
  if (response.statusCode != 407) {
    TRY(CheckTunnelHeaders(request, *body->pending));
  }
  response.body = BodyHandle(body.release());
  return response;
}

Result<std::size_t> ReadBody(Body& body, std::span<std::byte> buffer) {
  if (buffer.empty()) {
    return 0;
  }
  if (!body.request || !MillisecondsLeft(body.deadline)) {
    return DeadlineFailure();
  }
  HINTERNET request = body.request.get();
  const std::size_t room = std::min(buffer.size(), body.pending->buffer.size());
  // WinHttpReadData waits until the whole buffer is full (Wine fills it across TLS records);
  // asking what has arrived first hands the bytes on as they come, so a stalled or trickling body
  // still yields all that was received, but costs a hand-off to WinHTTP's thread per record. So
  // the body is asked about only until it flows: once two queries in a row found a full record
  // waiting, reads take up to 256 KiB at once, until one comes back short. A body that stalls
  // after that keeps at most the piece in flight from the caller when the deadline ends it.
  constexpr DWORD kFullRecord = 16 * 1024;
  DWORD want = static_cast<DWORD>(room);
  if (body.fullQueries < 2) {
    if (!WinHttpQueryDataAvailable(request, nullptr)) {
      return ExchangeFailure(GetLastError());
    }
    const DWORD available = TRY(Finish(body));
    if (available == 0) {
      return 0;
    }
    body.fullQueries = available >= kFullRecord ? body.fullQueries + 1 : 0;
    want = std::min(want, available);
  }
  if (!WinHttpReadData(request, body.pending->buffer.data(), want, nullptr)) {
    return ExchangeFailure(GetLastError());
  }
  const DWORD read = std::min(TRY(Finish(body)), want);
  if (read < want) {
    body.fullQueries = 0;  // the end, or a pause: ask again before the next read
  }
  std::memcpy(buffer.data(), body.pending->buffer.data(), read);
  return read;
}

}  // namespace quorvel::https
