// Win32/WinHTTP reading of the user's system proxy settings; nothing portable here.
#include "internal/https/proxy.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/common/ascii.h"
#include "internal/common/base64.h"
#include "internal/common/text.h"
#include "internal/common/win32_win.h"
#include "internal/https/proxy_win.h"

namespace quorvel::https {
namespace {

using Clock = std::chrono::steady_clock;

// The most an auto-config script or a detection may cost one request: half of the time the request
// has left, and never more than this. WinHTTP itself may wait far longer for a script server that
// never answers (99 s measured under Wine), and Wine takes about 10 s to run even a script that
// answers at once.
constexpr auto kAutoProxyLimit = std::chrono::seconds(20);

// The auto-config settings ("detect", the script's URL) that have failed in this process: the
// next requests do not wait for them again.
std::mutex failedMutex;
std::vector<std::wstring> failedSettings;

bool HasFailed(const std::wstring& settings) {
  std::lock_guard lock(failedMutex);
  return std::find(failedSettings.begin(), failedSettings.end(), settings) != failedSettings.end();
}

struct GlobalText {
  LPWSTR text = nullptr;
  ~GlobalText() {
    if (text) GlobalFree(text);
  }
  std::string Utf8() const { return text ? Utf8FromWide(text) : std::string(); }
};

struct InternetCloser {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};

// One WinHttpGetProxyForUrl call, shared by the caller and the thread that makes it: the caller
// may stop waiting and leave the thread to finish on its own.
struct AutoProxyLookup {
  std::wstring url;
  std::wstring configURL;  // empty: automatic detection
  bool detect = false;

  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool found = false;  // WinHTTP gave an answer (a proxy list, or direct)
  std::string list;
  std::string bypass;
};

void RunLookup(const std::shared_ptr<AutoProxyLookup>& lookup) {
  bool found = false;
  GlobalText list, bypass;
  std::unique_ptr<void, InternetCloser> session(
      WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                  WINHTTP_NO_PROXY_BYPASS, 0));
  if (session) {
    const int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(kAutoProxyLimit).count());
    // Windows keeps the script's download within these; Wine uses limits of its own.
    WinHttpSetTimeouts(session.get(), ms, ms, ms, ms);
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (lookup->detect) {
      options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
      options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (!lookup->configURL.empty()) {
      options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
      options.lpszAutoConfigUrl = lookup->configURL.c_str();
    }
    // The script server may ask for the user's own logon, as intranet servers do.
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    if (WinHttpGetProxyForUrl(session.get(), lookup->url.c_str(), &options, &info)) {
      found = true;
      list.text = info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY ? info.lpszProxy : nullptr;
      if (!list.text && info.lpszProxy) GlobalFree(info.lpszProxy);
      bypass.text = info.lpszProxyBypass;
    }
  }
  std::lock_guard lock(lookup->mutex);
  lookup->found = found;
  lookup->list = list.Utf8();
  lookup->bypass = bypass.Utf8();
  lookup->done = true;
  lookup->finished.notify_all();
}

}  // namespace

Result<Proxy> SystemProxy(std::string_view url, std::string_view host, std::string_view port,
                          Clock::time_point deadline) {
  if (NeverProxied(host)) return Proxy{};
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  // Settings that cannot be read are no settings: the connection is direct.
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return Proxy{};
  GlobalText configURL{config.lpszAutoConfigUrl};
  GlobalText fixed{config.lpszProxy};
  GlobalText fixedBypass{config.lpszProxyBypass};

  const std::wstring settings = std::wstring(config.fAutoDetect ? L"detect " : L"") +
                                 (configURL.text ? configURL.text : L"");
  if ((config.fAutoDetect || configURL.text) && !HasFailed(settings)) {
    auto lookup = std::make_shared<AutoProxyLookup>();
    lookup->url = WideFromUtf8(url);
    lookup->detect = config.fAutoDetect != FALSE;
    if (configURL.text) lookup->configURL = configURL.text;
    const Clock::time_point now = Clock::now();
    const Clock::duration share = deadline > now ? (deadline - now) / 2 : Clock::duration::zero();
    const Clock::time_point until =
        now + std::min<Clock::duration>(share, std::chrono::duration_cast<Clock::duration>(kAutoProxyLimit));
    try {
      std::thread(RunLookup, lookup).detach();
    } catch (const std::system_error&) {
      std::lock_guard lock(lookup->mutex);
      lookup->done = true;  // no thread: as a lookup that found nothing
    }
    std::unique_lock lock(lookup->mutex);
    if (lookup->finished.wait_until(lock, until, [&] { return lookup->done; }) && lookup->found) {
      return ChooseListedProxy(lookup->list, lookup->bypass, host, port);
    }
    // A script that fails or hangs, or a detection that finds nothing: the fixed proxy if there
    // is one, else direct, and no more waiting for it in this process.
    std::lock_guard failedLock(failedMutex);
    failedSettings.push_back(settings);
  }
  return ChooseListedProxy(fixed.Utf8(), fixedBypass.Utf8(), host, port);
}

namespace {

struct SocketCloser {
  void operator()(SOCKET* s) const {
    closesocket(*s);
    delete s;
  }
};
using Socket = std::unique_ptr<SOCKET, SocketCloser>;

// The most the question to the proxy may take, whatever time the request has left.
constexpr auto kProxyQuestionLimit = std::chrono::seconds(5);

// Waits until the socket is ready (to write when `write`, else to read) or until comes.
bool Ready(SOCKET s, bool write, Clock::time_point until) {
  const auto left = std::chrono::ceil<std::chrono::microseconds>(until - Clock::now()).count();
  if (left <= 0) return false;
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval wait{static_cast<long>(left / 1000000), static_cast<long>(left % 1000000)};
  return select(0, write ? nullptr : &set, write ? &set : nullptr, nullptr, &wait) == 1;
}

}  // namespace

std::optional<std::string> ProxyTunnelRefusal(const Proxy& proxy, std::string_view target,
                                              Clock::time_point deadline) {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return std::nullopt;
  const Clock::time_point until = std::min(deadline, Clock::now() + kProxyQuestionLimit);
  std::string host = proxy.address, port = "80";
  if (const std::size_t colon = host.rfind(':');
      colon != std::string::npos && host.find(']', colon) == std::string::npos) {
    port = host.substr(colon + 1);
    host.resize(colon);
  }
  if (host.size() > 1 && host.front() == '[') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return std::nullopt;
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, freeaddrinfo);
  Socket s(new SOCKET(socket(found->ai_family, found->ai_socktype, found->ai_protocol)));
  if (*s == INVALID_SOCKET) return std::nullopt;
  u_long nonBlocking = 1;
  ioctlsocket(*s, FIONBIO, &nonBlocking);
  if (connect(*s, found->ai_addr, static_cast<int>(found->ai_addrlen)) != 0 &&
      WSAGetLastError() != WSAEWOULDBLOCK) {
    return std::nullopt;
  }
  if (!Ready(*s, true, until)) return std::nullopt;
  std::string question = "CONNECT " + std::string(target) + " HTTP/1.1\r\nHost: " +
                         std::string(target) + "\r\n";
  if (proxy.hasUser) {
    question += "Proxy-Authorization: Basic " + EncodeBase64(proxy.user + ":" + proxy.password) + "\r\n";
  }
  question += "\r\n";
  for (std::size_t sent = 0; sent < question.size();) {
    if (!Ready(*s, true, until)) return std::nullopt;
    const int n = send(*s, question.data() + sent, static_cast<int>(question.size() - sent), 0);
    if (n <= 0) return std::nullopt;
    sent += static_cast<std::size_t>(n);
  }
  SecureZeroMemory(question.data(), question.size());
  // The status line is all that is needed.
  std::string answer;
  while (answer.find("\r\n") == std::string::npos && answer.size() < 1024) {
    if (!Ready(*s, false, until)) return std::nullopt;
    char buffer[512];
    const int n = recv(*s, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  const std::string_view line = std::string_view(answer).substr(0, answer.find("\r\n"));
  // "HTTP/1.1 407 Proxy Authentication Required"
  const std::size_t space = line.find(' ');
  if (!line.starts_with("HTTP/") || space == std::string_view::npos) return std::nullopt;
  const std::string_view status = ascii::TrimLeft(line.substr(space + 1));
  if (status.size() < 3 || status.starts_with("200")) return std::nullopt;
  return GoQuote(status).substr(1, GoQuote(status).size() - 2);
}

}  // namespace quorvel::https
