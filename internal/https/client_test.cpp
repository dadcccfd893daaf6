// The HTTPS client through its own call, Get, against the local HTTPS test server
// (testing/release_server.py): the same on the host (libcurl) and under Wine (WinHTTP).
#include "internal/https/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/common/ascii.h"
#include "testing/fetch_text.h"
#include "testing/release_server_env.h"
#include "testing/proxy_environment.h"
#include "testing/test_temp_dir.h"

namespace quorvel::https {
namespace {

using testing::AnswerRoute;
using testing::Fetch;
using testing::FetchBody;
using testing::Fetched;
using testing::KnownBytes;
using testing::RouteSegment;
using testing::UniqueName;
using std::chrono::milliseconds;
using std::chrono::seconds;

using testing::ProxyEnvironment;

ClientOptions WithTimeout(std::chrono::nanoseconds timeout) {
  ClientOptions options;
  options.timeout = timeout;
  return options;
}

// The request as the /echo route saw it: target and header fields (the route answers them in
// the form of a release record).
struct Echo {
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;

  std::optional<std::string> Header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (ascii::EqualFold(key, name)) return value;
    }
    return std::nullopt;
  }
};

Echo EchoOf(const std::string& body) {
  nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  Echo echo;
  if (!doc.is_object()) return echo;
  echo.target = doc.value("tag_name", "");
  for (const auto& field : doc["assets"]) {
    echo.headers.emplace_back(field.value("name", ""), field.value("browser_download_url", ""));
  }
  return echo;
}

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.Running())
        << "no " << QUORVEL_TEST_SERVER_DIR << "/endpoints.env: run through ctest (fixture "
        << "release_server) or start testing/release_server.py there";
  }

  // The main port under the name that is not an address, as the certificate names it.
  std::string Main() const { return server.BaseURL(); }
  std::string Other() const { return "https://127.0.0.1:" + server.Value("OTHER_PORT"); }
  std::string Sentinel() const { return "localhost:" + server.Value("SENTINEL_PORT"); }
  std::string Log(const char* route) const { return FetchBody(Main() + route).value_or(""); }

  const testing::ReleaseServer server = testing::ReadReleaseServer(QUORVEL_TEST_SERVER_DIR);
};

// --- the request -----------------------------------------------------------------------------------

TEST_F(ClientTest, RequestHeaderFields) {
  Result<std::string> body = FetchBody(Main() + "/echo/fields");
  ASSERT_TRUE(body) << body.error().message;
  const Echo echo = EchoOf(*body);
  EXPECT_EQ(echo.target, "/echo/fields");
  EXPECT_EQ(echo.Header("Host"), "localhost:" + server.Value("HTTPS_PORT"));
  EXPECT_EQ(echo.Header("User-Agent"), std::string(DefaultUserAgent()));
  EXPECT_FALSE(echo.Header("User-Agent").value_or("").empty());
  EXPECT_EQ(echo.Header("Accept-Encoding"), "gzip");
  for (const char* absent : {"Accept", "Authorization", "Cookie", "Referer"}) {
    EXPECT_EQ(echo.Header(absent), std::nullopt) << absent;
  }
}

TEST_F(ClientTest, RefererOnRedirectedRequestsWithoutUserInformation) {
  std::string url = Main() + "/redirect/2/echo/r";
  url.insert(std::string("https://").size(), "user:secret@");
  Result<std::string> body = FetchBody(url);
  ASSERT_TRUE(body) << body.error().message;
  const Echo echo = EchoOf(*body);
  EXPECT_EQ(echo.target, "/echo/r");
  EXPECT_EQ(echo.Header("Referer"), Main() + "/redirect/1/echo/r");
}

TEST_F(ClientTest, UserInformationGoesAsBasicAuthentication) {
  std::string url = Main() + "/echo/auth";
  url.insert(std::string("https://").size(), "us%65r:pa%3Ass@");  // user "user", password "pa:ss"
  Result<std::string> body = FetchBody(url);
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_EQ(EchoOf(*body).Header("Authorization"), "Basic dXNlcjpwYTpzcw==");
}

// --- decoding ---------------------------------------------------------------------------------------

TEST_F(ClientTest, GzipAnswers) {
  for (const char* route : {"/gzip/bytes/300000", "/gzip-close/bytes/300000"}) {
    SCOPED_TRACE(route);
    Result<std::string> body = FetchBody(Main() + route);
    ASSERT_TRUE(body) << body.error().message;
    EXPECT_EQ(*body, KnownBytes(300000));
  }
}

// --- redirects -------------------------------------------------------------------------------------

TEST_F(ClientTest, RedirectChains) {
  Result<std::string> nine = FetchBody(Main() + "/redirect/9/echo/nine");
  ASSERT_TRUE(nine) << nine.error().message;
  EXPECT_EQ(EchoOf(*nine).target, "/echo/nine");

  for (const char* route : {"/redirect/10/echo", "/redirect/10/bytes/5"}) {
    Result<Response> ten = Get(Main() + route);
    ASSERT_FALSE(ten) << route;
    EXPECT_NE(ten.error().message.find("stopped after 10 redirects"), std::string::npos)
        << ten.error().message;
  }
}

TEST_F(ClientTest, RedirectCodesRelativeTargetsAndOtherHosts) {
  struct Case {
    std::string url;
    std::string target;  // as the final request reached the echo route
    std::string host;
  };
  const std::string mainHost = "localhost:" + server.Value("HTTPS_PORT");
  const std::string otherHost = "127.0.0.1:" + server.Value("OTHER_PORT");
  std::vector<Case> cases;
  for (int code : {301, 302, 303, 307, 308}) {
    cases.push_back({Main() + "/redirect-code/" + std::to_string(code) + "/echo/c", "/echo/c",
                     mainHost});
  }
  cases.push_back({Main() + "/redirect-to/" + RouteSegment("../../../echo/rel?q=1") + "/a/b",
                   "/echo/rel?q=1", mainHost});
  cases.push_back({Main() + "/redirect-to/" + RouteSegment("//" + otherHost + "/echo/sr"),
                   "/echo/sr", otherHost});
  cases.push_back({Main() + "/redirect-to/" + RouteSegment(Other() + "/redirect/1/echo/o"),
                   "/echo/o", otherHost});
  // A raw UTF-8 Location, as some servers send it: its bytes, percent-encoded, are the target.
  cases.push_back({Main() + "/redirect-to/" + RouteSegment("/echo/\xC3\xA9"), "/echo/%C3%A9",
                   mainHost});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Result<std::string> body = FetchBody(c.url);
    ASSERT_TRUE(body) << body.error().message;
    const Echo echo = EchoOf(*body);
    EXPECT_EQ(echo.target, c.target);
    EXPECT_EQ(echo.Header("Host"), c.host);
  }
}

// --- what must not be sent --------------------------------------------------------------------------

TEST_F(ClientTest, OnlyHTTPSIsRequestedOrFollowed) {
  const std::string sentinel = Sentinel();
  const std::vector<std::string> urls = {
      "http://" + sentinel + "/x",
      "HTTP://" + sentinel + "/x",
      sentinel + "/x",
      "ftp://" + sentinel + "/x",
      Main() + "/redirect-to/" + RouteSegment("http://" + sentinel + "/x"),
      Main() + "/redirect-to/" + RouteSegment("hTTp://" + sentinel + "/x"),
  };
  for (const std::string& url : urls) {
    EXPECT_FALSE(Get(url)) << url;
  }
  EXPECT_EQ(Log("/sentinel-log"), "");

  // The scheme is compared without regard to case.
  Result<std::string> mixed = FetchBody("HtTpS" + Main().substr(5) + "/echo");
  EXPECT_TRUE(mixed) << mixed.error().message;
}

// A certificate that fails its check ends the request in the handshake. The error keeps the
// client's words and names the reason where the platform reports one: libcurl's text in the host
// build; on Windows WinHTTP's secure-failure flags, which Wine 8 does not send (every refusal is
// 12157 there), so under Wine the reason may be missing but must be the right one when present.
// Nothing ever reaches such a server: no second connection with the checks off.
TEST_F(ClientTest, UntrustedCertificatesAreRefused) {
  struct Case {
    const char* port;
    std::string hostReason;     // the whole text after "Get "URL": " in the host build
    std::string windowsReason;  // the start of what follows the system's words on Windows
  };
  const Case cases[] = {
      {"UNTRUSTED_PORT", "SSL certificate problem: self-signed certificate",
       "the server's certificate is not from a trusted authority"},
      {"UNKNOWN_CA_PORT", "SSL certificate problem: unable to get local issuer certificate",
       "the server's certificate is not from a trusted authority"},
      {"WRONG_HOST_PORT",
       "SSL: no alternative certificate subject name matches target host name 'localhost'",
       "the server's certificate is not valid for this host name"},
      {"EXPIRED_PORT", "SSL certificate problem: certificate has expired",
       "the server's certificate has expired or is not valid yet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    const std::string url = "https://localhost:" + server.Value(c.port) + "/echo";
    Result<Response> response = Get(url);
    ASSERT_FALSE(response);
    const std::string prefix = "Get \"" + url + "\": ";
    const std::string& message = response.error().message;
    ASSERT_TRUE(message.starts_with(prefix)) << message;
    const std::string reason = message.substr(prefix.size());
#ifdef _WIN32
    // The system's words ("An error occurred in the secure channel support"), then ": " and the
    // flags' reasons when there were any.
    const std::size_t colon = reason.find(": ");
    EXPECT_FALSE(reason.substr(0, colon).empty()) << message;
    if (colon != std::string::npos) {
      EXPECT_TRUE(reason.substr(colon + 2).starts_with(c.windowsReason)) << message;
    }
#else
    EXPECT_EQ(reason, c.hostReason);
#endif
  }
  EXPECT_EQ(Log("/refused-log"), "");
}

// --- the time limit -------------------------------------------------------------------------------

// Each slow answer would take `stall` to arrive; the limit must end the call well before that, so
// a busy machine has all of the difference as its margin.
TEST_F(ClientTest, TimeLimitCoversHeadAndBody) {
  using Clock = std::chrono::steady_clock;
  const auto limit = milliseconds(1500);
  // 50 chunks of 16 bytes, one every 200 ms: ten seconds of body.
  const std::string slowBody = "/slow/200/bytes/800";
  struct Case {
    const char* name;
    std::string url;
    milliseconds stall;
  };
  const Case cases[] = {
      {"slow head", Main() + "/slow-head/10000/echo", seconds(10)},
      {"slow body", Main() + slowBody, seconds(10)},
      {"slow after redirects", Main() + "/redirect/3" + slowBody, seconds(10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Clock::time_point start = Clock::now();
    Result<Fetched> fetched = Fetch(c.url, WithTimeout(limit));
    const auto elapsed = Clock::now() - start;
    ASSERT_FALSE(fetched);
    EXPECT_NE(fetched.error().message.find("timed out"), std::string::npos)
        << fetched.error().message;
    EXPECT_GE(elapsed, limit);
    EXPECT_LT(elapsed, c.stall / 2);
  }

  // What arrived before the limit is read; then Read fails.
  Result<Response> response = Get(Main() + slowBody, WithTimeout(limit));
  ASSERT_TRUE(response) << response.error().message;
  std::string part;
  std::array<std::byte, 1024> buffer{};
  Result<std::size_t> n;
  while ((n = Read(*response, buffer)) && *n > 0) {
    part.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
  ASSERT_FALSE(n);
  EXPECT_NE(n.error().message.find("timed out"), std::string::npos) << n.error().message;
  EXPECT_GT(part.size(), 0u);
  EXPECT_LT(part.size(), 800u);
  EXPECT_EQ(part, KnownBytes(800).substr(0, part.size()));
}

// Peers that send one byte every 250 ms (the server's trickling relays): each receive gets
// something, so only a limit over the whole operation ends the call, in whichever part of the
// exchange the trickle starts.
TEST_F(ClientTest, TricklingPeersEndAtTheLimit) {
  using Clock = std::chrono::steady_clock;
  const auto limit = milliseconds(1500);
  const milliseconds stall(std::atoi(server.Value("TRICKLE_STALL_MS").c_str()));
  ASSERT_GT(stall, 4 * limit) << "TRICKLE_STALL_MS missing or short";
  auto relay = [&](const char* port) { return "https://localhost:" + server.Value(port); };
  const std::string viaProxy =
      "https://" + server.Value("PROXY_HOST") + ":" + server.Value("HTTPS_PORT") + "/echo";
  const std::string document = "{\"tag_name\":\"v1\",\"x\":\"" + std::string(300, 'a') + "\"}";
  struct Case {
    const char* name;
    std::string url;
    std::string proxy;  // HTTPS_PROXY
  };
  const Case cases[] = {
      {"handshake", relay("TRICKLE_HANDSHAKE_PORT") + "/echo", ""},
      {"response head", relay("TRICKLE_HEAD_PORT") + "/echo", ""},
      {"body inside one TLS record", relay("TRICKLE_BODY_PORT") + AnswerRoute(200, "OK", document), ""},
      {"error body", relay("TRICKLE_BODY_PORT") + AnswerRoute(404, "Not Found", std::string(300, 'e')),
       ""},
      {"chunk-size line", relay("TRICKLE_BODY_PORT") + "/chunked" + AnswerRoute(200, "OK", document),
       ""},
      {"proxy's CONNECT reply", viaProxy, "127.0.0.1:" + server.Value("TRICKLE_PROXY_PORT")},
      {"larger body inside one TLS record", relay("TRICKLE_BODY_PORT") + "/bytes/3000", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyEnvironment environment(c.proxy, "");
    const Clock::time_point start = Clock::now();
    Result<Fetched> fetched = Fetch(c.url, WithTimeout(limit));
    const auto elapsed = Clock::now() - start;
    std::cout << "[ timing   ] " << c.name << ": "
              << std::chrono::duration_cast<milliseconds>(elapsed).count() << " ms\n";
    EXPECT_LT(elapsed, stall / 2) << "the trickle, not the limit, ended the call";
    EXPECT_GE(elapsed, limit);
    ASSERT_FALSE(fetched);
    EXPECT_NE(fetched.error().message.find("timed out"), std::string::npos)
        << fetched.error().message;
  }
}

// The handshake has a limit of its own within the operation's (ten seconds in the launcher), over
// the whole handshake, not each receive. The server's stall port says nothing for a minute, its
// trickling relay ends the trickle after TRICKLE_STALL_MS; the longer limit would end the call at
// 40 s: the call must end well before either.
TEST_F(ClientTest, HandshakeLimit) {
  using Clock = std::chrono::steady_clock;
  const milliseconds stall(std::atoi(server.Value("TRICKLE_STALL_MS").c_str()));
  ASSERT_GE(stall, seconds(10)) << "TRICKLE_STALL_MS missing or short";
  struct Case {
    const char* name;
    const char* port;
    ClientOptions options;
    const char* message;  // a part of the expected message
  };
  const Case cases[] = {
      {"handshake limit first", "STALL_PORT", {seconds(40), milliseconds(700)}, ""},
      {"operation limit first", "STALL_PORT", {milliseconds(700), seconds(40)}, "timed out"},
      {"trickled handshake", "TRICKLE_HANDSHAKE_PORT", {seconds(40), milliseconds(700)}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Clock::time_point start = Clock::now();
    Result<Response> response = Get("https://localhost:" + server.Value(c.port) + "/x", c.options);
    const auto elapsed = Clock::now() - start;
    ASSERT_FALSE(response);
    EXPECT_NE(response.error().message.find(c.message), std::string::npos)
        << response.error().message;
    EXPECT_GE(elapsed, milliseconds(600));
    EXPECT_LT(elapsed, std::min<milliseconds>(seconds(40), stall) / 2);
  }
}

// --- the proxy ------------------------------------------------------------------------------------

TEST_F(ClientTest, ProxyFromTheEnvironment) {
  const std::string proxyHost = server.Value("PROXY_HOST");
  const std::string viaProxy = "https://" + proxyHost + ":" + server.Value("HTTPS_PORT") + "/echo";
  const std::string proxy = "127.0.0.1:" + server.Value("PROXY_PORT");
  const std::string closed = Sentinel();  // a proxy that would fail every request
  struct Case {
    const char* name;
    std::string httpsProxy;
    std::string noProxy;
    std::string url;
    bool works;
  };
  const Case cases[] = {
      {"host:port proxy", proxy, "", viaProxy, true},
      {"http:// proxy", "http://" + proxy, "localhost", viaProxy, true},
      {"no proxy: the name is known only to the proxy", "", "", viaProxy, false},
      {"NO_PROXY names the host", proxy, "other.example," + proxyHost, viaProxy, false},
      {"NO_PROXY names the domain", proxy, ".test", viaProxy, false},
      {"NO_PROXY with the port", proxy, proxyHost + ":" + server.Value("HTTPS_PORT"), viaProxy,
       false},
      {"NO_PROXY with another port", proxy, proxyHost + ":1", viaProxy, true},
      {"NO_PROXY *", proxy, "*", viaProxy, false},
      {"localhost is never proxied", closed, "", Main() + "/echo", true},
      {"loopback is never proxied", closed, "", Other() + "/echo", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyEnvironment environment(c.httpsProxy, c.noProxy);
    Result<std::string> body = FetchBody(c.url);
    EXPECT_EQ(body.has_value(), c.works) << (body ? *body : body.error().message);
  }
  EXPECT_NE(Log("/proxy-log").find("CONNECT " + proxyHost + ":" + server.Value("HTTPS_PORT")),
            std::string::npos);
  EXPECT_EQ(Log("/sentinel-log"), "");
}

// --- HTTP/2 ---------------------------------------------------------------------------------------

// nginx speaks h2 where the platform's stack offers it (libcurl does; Wine's WinHTTP does not):
// the same operations work, and the status text takes the standard phrase.
TEST_F(ClientTest, HTTP2WhereTheStackOffersIt) {
  if (server.Value("H2_PORT").empty()) GTEST_SKIP() << "no nginx on this machine";
  const std::string base = "https://localhost:" + server.Value("H2_PORT");
  const std::string name = UniqueName("h2") + ".bin";
  fs::WriteTestFile(server.FilesDir() + "/" + name, KnownBytes(300000));

  Result<Fetched> fetched = Fetch(base + "/" + name);
  ASSERT_TRUE(fetched) << fetched.error().message;
#ifndef _WIN32
  EXPECT_TRUE(fetched->response.http2);
#endif
  EXPECT_EQ(fetched->response.statusCode, 200);
  EXPECT_EQ(fetched->body, KnownBytes(300000));

  Result<Response> missing = Get(base + "/missing-" + name);
  ASSERT_TRUE(missing) << missing.error().message;
  EXPECT_EQ(missing->status, "404 Not Found");
#ifndef _WIN32
  // No standard phrase for 299: the code and a blank.
  Result<Response> other = Get(base + "/status-299");
  ASSERT_TRUE(other) << other.error().message;
  EXPECT_EQ(other->status, "299 ");
#endif
}

// --- passwords in messages --------------------------------------------------------------------------

TEST_F(ClientTest, MessagesNeverShowAPassword) {
  auto withUser = [](std::string url) {
    url.insert(url.find("//") + 2, "user:s3cret@");
    return url;
  };
  const std::vector<std::string> urls = {
      withUser("https://local host/x"),                                   // does not parse
      withUser("http://" + Sentinel() + "/x"),                            // not https
      withUser("https://localhost:" + server.Value("UNTRUSTED_PORT") + "/x"),  // the TLS stack fails
      withUser(Main() + "/redirect-to/" + RouteSegment(withUser("http://" + Sentinel() + "/")) +
               "/x"),
      withUser(Main() + "/redirect/10/x"),                                // too many redirects
      withUser(Main() + "/slow-head/3000/x"),                             // time limit
      withUser(Main() + "/broken" + AnswerRoute(200, "OK", "{\"tag_name\":\"v")),  // cut short
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    Result<Fetched> fetched = Fetch(url, WithTimeout(seconds(1)));
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().message.find("s3cret"), std::string::npos)
        << fetched.error().message;
    EXPECT_NE(fetched.error().message.find("user:xxxxx@"), std::string::npos)
        << fetched.error().message;
  }
}

}  // namespace
}  // namespace quorvel::https
