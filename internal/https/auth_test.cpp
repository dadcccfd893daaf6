// The client's credentials against the local test server, the same on the host (libcurl) and
// under Wine (WinHTTP): where an access token goes and where it never goes, and proxies that want
// Basic credentials.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/https/client.h"
#include "testing/fetch_text.h"
#include "testing/proxy_environment.h"
#include "testing/release_server_env.h"

namespace quorvel::https {
namespace {

using testing::RouteSegment;

// The check is an EXPECT because an ASSERT returns without a value and so fits only void
// functions. A test whose server is down therefore records the failure here and still runs on.
testing::ReleaseServer Server() {
  testing::ReleaseServer server = testing::ReadReleaseServer(QUORVEL_TEST_SERVER_DIR);
  EXPECT_TRUE(server.Running()) << "no release server in " << QUORVEL_TEST_SERVER_DIR
                                << ": run through ctest (fixture release_server)";
  return server;
}

using testing::FetchBody;
using testing::ProxyEnvironment;

// The request header fields that the /echo route received, as "Name: value" lines.
std::vector<std::string> EchoedFields(const std::string& body) {
  // The route answers in JSON: each entry of "assets" holds one field, its name under "name" and
  // its value under "browser_download_url". A body that is not JSON makes parse throw, which fails
  // the test.
  std::vector<std::string> fields;
  const nlohmann::json doc = nlohmann::json::parse(body);
  for (const auto& asset : doc["assets"]) {
    fields.push_back(asset["name"].get<std::string>() + ": " +
                     asset["browser_download_url"].get<std::string>());
  }
  return fields;
}

// Used only for failure messages, so that a failed check prints the whole set of fields.
std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// The name must start the line and be followed at once by a colon, so asking for "Authorization"
// does not find "Proxy-Authorization: ...". Letter case counts. The size test comes first because
// it keeps field[name.size()] within the string.
bool HasField(const std::vector<std::string>& fields, std::string_view name) {
  for (const std::string& field : fields) {
    if (field.size() > name.size() && field.compare(0, name.size(), name) == 0 &&
        field[name.size()] == ':') {
      return true;
    }
  }
  return false;
}

// Hex digits only: CheckAccessToken accepts it, and it can be searched for as it stands in bodies,
// heads and messages.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef01234567";

// Each case starts a GET that ends at an /echo route and looks at what that last request carried.
// The origins differ by port, by host or by both, since a change in either one must hold the token
// back.
TEST(AccessToken, GoesToTheOriginOnlyAndNeverAfterARedirectHasLeftIt) {
  const testing::ReleaseServer server = Server();
  const std::string main = server.BaseURL();  // https://localhost:HTTPS_PORT
  const std::string other = "https://127.0.0.1:" + server.Value("OTHER_PORT");
  const std::string mainByAddress = "https://127.0.0.1:" + server.Value("HTTPS_PORT");
  // Calls can nest: the case that leaves and comes back puts one redirect path inside the target
  // of another.
  auto redirectTo = [](int code, const std::string& url) {
    return "/redirect-code-to/" + std::to_string(code) + "/" + RouteSegment(url);
  };
  struct Case {
    const char* name;
    std::string origin;  // the base URL the token belongs to
    std::string url;
    bool sent;
  };
  const Case cases[] = {
      {"the origin itself", main, main + "/echo", true},
      {"a base URL with a path: its origin", main + "/gitea/sub/", main + "/echo", true},
      {"host in other letter case", main, "https://LOCALHOST:" + server.Value("HTTPS_PORT") +
                                              "/echo", true},
      {"redirects within the origin", main, main + "/redirect/3/echo", true},
      {"303 to storage on another port", main, main + redirectTo(303, other + "/echo"), false},
      {"redirect to another host, same port", main, main + redirectTo(307, mainByAddress + "/echo"),
       false},
      {"a redirect back to the origin after leaving it", main,
       main + redirectTo(302, other + redirectTo(302, main + "/echo")), false},
      {"a URL of another origin from the start", main, other + "/echo", false},
      {"user information in the URL stands for itself", main,
       "https://u:p@localhost:" + server.Value("HTTPS_PORT") + "/echo", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientOptions options;
    options.accessToken = kToken;
    options.tokenOrigin = c.origin;
    // The result is the body of the final answer, so the fields below are those of the last
    // request in a chain.
    Result<std::string> body = FetchBody(c.url, options);
    ASSERT_TRUE(body) << body.error().message;
    const std::vector<std::string> fields = EchoedFields(*body);
    const std::string expected = std::string("Authorization: token ") + kToken;
    // Counting the exact line, not just the field name, matters for the user information case,
    // where an Authorization field is present but holds Basic credentials. A count of 1 also rules
    // out a token sent twice.
    EXPECT_EQ(std::count(fields.begin(), fields.end(), expected), c.sent ? 1 : 0) << Joined(fields);
    if (!c.sent) {
      // A wider search than the count: it also finds the token under another field name or inside
      // a longer value.
      EXPECT_EQ(body->find(kToken), std::string::npos) << *body;
    }
  }
}

TEST(AccessToken, WithBytesThatCannotGoIntoAHeaderIsRefusedBeforeAnythingIsSent) {
  const testing::ReleaseServer server = Server();
  // Aimed at the sentinel port: any connection would show in its log.
  const std::string url = "https://localhost:" + server.Value("SENTINEL_PORT") + "/x";
  // The log is read before and after the refused requests and the two texts are compared, so
  // entries left by earlier runs do not matter.
  Result<std::string> before = FetchBody(server.BaseURL() + "/sentinel-log", {});
  ASSERT_TRUE(before) << before.error().message;
  struct Case {
    const char* name;
    // A std::string, because the NUL case needs its length given: "secret\0tail" is 6 + 1 + 4 = 11
    // bytes, and a plain C string would end after "secret".
    std::string token;
    const char* says;
  };
  const Case cases[] = {
      {"CR", "secret\rInjected: 1", "a line break"},
      {"LF", "secret\nInjected: 1", "a line break"},
      {"CR LF at the end", "secret\r\n", "a line break"},
      {"NUL", std::string("secret\0tail", 11), "a NUL character"},
      {"another control character", "secret\x7f", "a control character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientOptions options;
    options.accessToken = c.token;
    // The request's own URL is the token's origin, so only the token's bytes can be the reason
    // that nothing goes out.
    options.tokenOrigin = url;
    Result<Response> response = Get(url, options);
    ASSERT_FALSE(response);
    const std::string& message = response.error().message;
    EXPECT_NE(message.find(std::string("access token refused: it holds ") + c.says), std::string::npos)
        << message;
    EXPECT_NE(message.find("nothing was sent"), std::string::npos) << message;
    // Each token above begins with "secret", so this one word shows whether any part of it from
    // the start got into the message.
    EXPECT_EQ(message.find("secret"), std::string::npos) << message;
  }
  Result<std::string> after = FetchBody(server.BaseURL() + "/sentinel-log", {});
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_EQ(*after, *before);
}

// A proxy that wants Basic credentials: they go on its CONNECT and nowhere else, the token goes to
// the server and never on the CONNECT, and neither shows in an error.
TEST(ProxyCredentials, BasicOnTheConnectOnly) {
  const testing::ReleaseServer server = Server();
  const std::string user = server.Value("AUTH_PROXY_USER");
  const std::string password = server.Value("AUTH_PROXY_PASSWORD");
  // An empty password would be found at position 0 of every message and make the check for it
  // below meaningless.
  ASSERT_FALSE(password.empty());
  std::string escaped;  // the password as URL user information writes it
  // A colon separates user and password in a URL, so one inside the password is written as %3A:
  // "a:b" becomes "a%3Ab". Other characters are copied unchanged.
  for (char c : password) escaped += c == ':' ? std::string("%3A") : std::string(1, c);
  const std::string plain = "127.0.0.1:" + server.Value("AUTH_PROXY_PORT");
  const std::string tls = "localhost:" + server.Value("AUTH_TLS_PROXY_PORT");
  const std::string target =
      "https://" + server.Value("PROXY_HOST") + ":" + server.Value("HTTPS_PORT") + "/echo";
  struct Case {
    const char* name;
    std::string proxy;  // HTTPS_PROXY
    bool admitted;
  };
  std::vector<Case> cases = {
      {"right credentials", "http://" + user + ":" + escaped + "@" + plain, true},
      {"right credentials, host:port form", user + ":" + escaped + "@" + plain, true},
      {"wrong password", "http://" + user + ":wrong-secret@" + plain, false},
      {"no credentials", "http://" + plain, false},
  };
#ifndef _WIN32
  // WinHTTP speaks only plain HTTP to a proxy.
  cases.push_back({"right credentials over TLS", "https://" + user + ":" + escaped + "@" + tls, true});
  cases.push_back({"wrong password over TLS", "https://" + user + ":wrong-secret@" + tls, false});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one pass of the loop, so each case has its own proxy setting.
    ProxyEnvironment environment(c.proxy);
    ClientOptions options;
    options.accessToken = kToken;
    options.tokenOrigin = target;
    Result<std::string> body = FetchBody(target, options);
    // Read after the request, whether that succeeded or not. The check below takes the last
    // CONNECT in the log, so this fetch must not add one of its own.
    Result<std::string> log = FetchBody(server.BaseURL() + "/connect-log", {});
    ASSERT_TRUE(log) << log.error().message;
    // The last head the proxies saw is this request's CONNECT.
    const std::string heads = *log;
    // The log grows over the cases; searching from the end skips the heads of earlier ones.
    const std::size_t last = heads.rfind("CONNECT ");
    ASSERT_NE(last, std::string::npos) << heads;
    const std::string connect = heads.substr(last);
    // Being a substring search, this also catches a token placed in Proxy-Authorization.
    EXPECT_EQ(connect.find("Authorization: token"), std::string::npos) << connect;
    EXPECT_EQ(connect.find(kToken), std::string::npos) << connect;
    if (c.admitted) {
      ASSERT_TRUE(body) << body.error().message;
      const std::vector<std::string> fields = EchoedFields(*body);
      // These fields are what the server received through the tunnel: the proxy's credentials must
      // have stayed behind, while the token's field must have come through.
      EXPECT_FALSE(HasField(fields, "Proxy-Authorization")) << Joined(fields);
      EXPECT_TRUE(HasField(fields, "Authorization")) << Joined(fields);
      EXPECT_NE(connect.find("Proxy-Authorization: Basic "), std::string::npos) << connect;
    } else {
      ASSERT_FALSE(body);
      const std::string& message = body.error().message;
      // 407 is the proxy's own refusal, so the failure came from the CONNECT and not from the
      // target server.
      EXPECT_NE(message.find("407"), std::string::npos) << message;
      // This finds the wrong password of the cases above, "wrong-secret"; the next check looks for
      // the right one.
      EXPECT_EQ(message.find("secret"), std::string::npos) << message;
      EXPECT_EQ(message.find(password), std::string::npos) << message;
      EXPECT_EQ(message.find(kToken), std::string::npos) << message;
    }
  }
}

}  // namespace
}  // namespace quorvel::https
