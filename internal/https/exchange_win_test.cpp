// What only the WinHTTP exchange shows: the head fields it puts on the wire, the reason phrase,
// how its separate limits are made into one deadline, and its error texts. The client tests
// cover the rest.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/https/exchange.h"
#include "testing/release_server_env.h"

namespace quorvel::https {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::RouteSegment;

const std::string kTimedOut = "The operation timed out";

testing::ReleaseServer Server() {
  testing::ReleaseServer server = testing::ReadReleaseServer(QUORVEL_TEST_SERVER_DIR);
  EXPECT_TRUE(server.Running()) << "no release server in " << QUORVEL_TEST_SERVER_DIR
                                << ": run through ctest (fixture release_server)";
  return server;
}

ExchangeRequest Request(std::string url, std::chrono::milliseconds limit = 20s) {
  ExchangeRequest request;
  request.url = std::move(url);
  request.deadline = Clock::now() + limit;
  return request;
}

// The times of the slow-peer cases go to the log, to show the margin a loaded machine left.
void PrintTime(const char* name, Clock::duration took) {
  std::cout << "[ timing   ] " << name << ": "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
}

Result<std::string> ReadAll(Body& body) {
  std::string text;
  std::byte buffer[4096];
  for (;;) {
    std::size_t n = TRY(ReadBody(body, buffer));
    if (n == 0) {
      return text;
    }
    text.append(reinterpret_cast<const char*>(buffer), n);
  }
}

TEST(ExchangeWin, SendsTheCallersFieldsAndOnlyWinHTTPsOwn) {
  struct Case {
    const char* name;
    std::vector<Header> headers;
    std::vector<std::string> expected;  // in the order the server received them
  };
  const Case cases[] = {
      {"no fields of the caller: no User-Agent, no Accept", {}, {"Host", "Connection"}},
      {"the caller's fields first and unchanged",
       {{"User-Agent", "quorvel-test/1"}, {"Accept-Encoding", "gzip"}, {"Referer", "https://a/b"}},
       {"User-Agent", "Accept-Encoding", "Referer", "Host", "Connection"}},
  };
  for (const Case& c : cases) {
    ExchangeRequest request = Request(Server().BaseURL() + "/echo/x?q=1#fragment");
    request.headers = c.headers;
    Result<ExchangeResponse> response = Exchange(request);
    ASSERT_TRUE(response) << c.name << ": " << response.error().message;
    ASSERT_EQ(response->statusCode, 200) << c.name;
    Result<std::string> text = ReadAll(*response->body);
    ASSERT_TRUE(text) << c.name << ": " << text.error().message;
    nlohmann::json echo = nlohmann::json::parse(*text);
    EXPECT_EQ(echo["tag_name"], "/echo/x?q=1") << c.name << ": the fragment is never sent";
    std::vector<std::string> names;
    std::map<std::string, std::string> values;
    for (const nlohmann::json& field : echo["assets"]) {
      names.push_back(field["name"]);
      values[field["name"]] = field["browser_download_url"];
    }
    EXPECT_EQ(names, c.expected) << c.name;
    for (const Header& header : c.headers) {
      EXPECT_EQ(values[header.name], header.value) << c.name;
    }
  }
}

TEST(ExchangeWin, KeepsTheServersReasonPhraseAndHead) {
  struct Case {
    int code;
    std::string phrase;
    std::string body;
  };
  const Case cases[] = {
      {200, "OK", "fine"},
      {404, "Nothing  Here", ""},  // two blanks inside stay two
      {418, "I'm a teapot", "short and stout"},
      {503, "Service Unavailable", "later"},
      {200, "Sch\xC3\xB6n", "raw UTF-8 phrase"},  // the server's bytes, not widened ones
  };
  for (const Case& c : cases) {
    std::string url = Server().BaseURL() + "/answer/" + std::to_string(c.code) + "/" +
                      RouteSegment(c.phrase) + "/" + RouteSegment(c.body);
    Result<ExchangeResponse> response = Exchange(Request(url));
    ASSERT_TRUE(response) << url << ": " << response.error().message;
    EXPECT_EQ(response->statusCode, c.code) << url;
    EXPECT_EQ(response->reasonPhrase, c.phrase) << url;
    EXPECT_FALSE(response->http2) << url;
    std::map<std::string, std::string> head;
    for (const Header& header : response->headers) {
      head[header.name] = header.value;
    }
    EXPECT_EQ(head["Content-Type"], "text/plain") << url;
    EXPECT_EQ(head["Content-Length"], std::to_string(c.body.size())) << url;
    Result<std::string> text = ReadAll(*response->body);
    ASSERT_TRUE(text) << url << ": " << text.error().message;
    EXPECT_EQ(*text, c.body) << url;
  }
}

// A listening socket that never answers: the TCP connection succeeds, the TLS handshake stalls.
struct SilentListener {
  SOCKET socket = INVALID_SOCKET;
  int port = 0;
  SilentListener() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (bind(socket, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        listen(socket, 4) == 0 &&
        getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port = ntohs(address.sin_port);
    }
  }
  ~SilentListener() {
    closesocket(socket);
    WSACleanup();
  }
};

// WinHTTP's own limits apply to each receive; the deadline must hold however the bytes come: not
// at all, late, or one every 250 ms (the server's trickling relays). Each case names when the
// call would end if the limit did not hold (`stall`); it must end well before that.
TEST(ExchangeWin, OneDeadlineOverHandshakeHeadAndBody) {
  SilentListener silent;
  ASSERT_NE(silent.port, 0);
  const std::string stalled = "https://localhost:" + std::to_string(silent.port) + "/x";
  testing::ReleaseServer server = Server();
  const std::chrono::milliseconds trickle(std::atoi(server.Value("TRICKLE_STALL_MS").c_str()));
  ASSERT_GE(trickle, 10s) << "TRICKLE_STALL_MS missing or short";
  auto relay = [&](const char* port, const char* path) {
    return "https://localhost:" + server.Value(port) + path;
  };

  struct Case {
    const char* name;
    std::string url;
    std::chrono::milliseconds limit;
    std::chrono::milliseconds handshake;
    std::chrono::milliseconds stall;
  };
  const Case heads[] = {
      {"stalled handshake, handshake limit first", stalled, 30s, 1500ms, 30s},
      {"stalled handshake, deadline first", stalled, 1500ms, 30s, 30s},
      {"head later than the deadline", server.BaseURL() + "/slow-head/20000/bytes/10", 1500ms, 10s,
       20s},
      {"trickled handshake, handshake limit first", relay("TRICKLE_HANDSHAKE_PORT", "/bytes/10"),
       30s, 1500ms, trickle},
      {"trickled handshake, deadline first", relay("TRICKLE_HANDSHAKE_PORT", "/bytes/10"), 1500ms,
       30s, trickle},
      {"trickled head", relay("TRICKLE_HEAD_PORT", "/bytes/10"), 1500ms, 10s, trickle},
  };
  for (const Case& c : heads) {
    ExchangeRequest request = Request(c.url, c.limit);
    request.handshakeTimeout = c.handshake;
    Clock::time_point start = Clock::now();
    Result<ExchangeResponse> response = Exchange(request);
    Clock::duration took = Clock::now() - start;
    PrintTime(c.name, took);
    EXPECT_LT(took, c.stall / 2) << c.name;
    EXPECT_GE(took, std::min(c.limit, c.handshake) - 50ms) << c.name;
    EXPECT_FALSE(response) << c.name;
    if (!response) {
      EXPECT_EQ(response.error().message, kTimedOut) << c.name;
    }
  }

  // Once the handshake is over, the head may take longer than the handshake limit: only the
  // deadline bounds the wait for it.
  {
    ExchangeRequest request = Request(server.BaseURL() + "/slow-head/2500/bytes/10", 10s);
    request.handshakeTimeout = 1000ms;
    Result<ExchangeResponse> response = Exchange(request);
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->statusCode, 200);
  }

  // What arrives before the deadline is handed on as it comes; then the deadline ends the read.
  struct BodyCase {
    const char* name;
    std::string url;
    std::size_t before;  // bytes that arrive at once
    std::chrono::milliseconds stall;
  };
  const BodyCase bodies[] = {
      {"16 bytes, then nothing for 8 s", server.BaseURL() + "/slow/8000/bytes/64", 16, 8s},
      {"a trickled TLS record", relay("TRICKLE_BODY_PORT", "/bytes/3000"), 0, trickle},
  };
  for (const BodyCase& c : bodies) {
    Clock::time_point start = Clock::now();
    Result<ExchangeResponse> response = Exchange(Request(c.url, 1500ms));
    EXPECT_TRUE(response) << c.name << ": " << response.error().message;
    if (!response) continue;
    std::size_t received = 0;
    Result<std::size_t> n;
    std::byte buffer[4096];
    while ((n = ReadBody(*response->body, buffer)) && *n > 0) received += *n;
    Clock::duration took = Clock::now() - start;
    PrintTime(c.name, took);
    EXPECT_LT(took, c.stall / 2) << c.name;
    EXPECT_GE(took, 1450ms) << c.name;
    EXPECT_EQ(received, c.before) << c.name;
    EXPECT_FALSE(n) << c.name;
    if (!n) {
      EXPECT_EQ(n.error().message, kTimedOut) << c.name;
    }
  }
}

// WinHTTP's codes have no system texts under Wine: what it reports must come from our table.
TEST(ExchangeWin, FailuresHaveTexts) {
  testing::ReleaseServer server = Server();
  const std::string urls[] = {
      "https://localhost:" + server.Value("UNTRUSTED_PORT") + "/x",
      "https://localhost:" + server.Value("WRONG_HOST_PORT") + "/x",
      "https://name.invalid/x",
  };
  for (const std::string& url : urls) {
    Result<ExchangeResponse> response = Exchange(Request(url));
    ASSERT_FALSE(response) << url;
    EXPECT_FALSE(response.error().message.empty()) << url;
    EXPECT_EQ(response.error().message.find("Windows error"), std::string::npos)
        << url << ": " << response.error().message;
  }
}

}  // namespace
}  // namespace quorvel::https
