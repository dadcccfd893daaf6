#include "internal/https/proxy.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::https {
namespace {

TEST(ChooseProxy, Table) {
  struct Case {
    const char* proxy;
    const char* noProxy;
    const char* host;
    const char* port;
    const char* chosen;  // "" direct
  };
  const Case cases[] = {
      {"", "", "example.com", "443", ""},
      {"http://proxy:3128", "", "example.com", "443", "proxy:3128"},
      {"proxy:3128", "", "example.com", "443", "proxy:3128"},
      {"127.0.0.1:3128", "", "example.com", "443", "127.0.0.1:3128"},
      {"HTTP://proxy", "", "example.com", "443", "proxy:80"},
      {"http://user:pw@proxy:1/", "", "example.com", "443", "proxy:1"},
      {"//user:pw@proxy:2", "", "example.com", "443", "proxy:2"},
      {"http://[::1]:3128", "", "example.com", "443", "[::1]:3128"},
      // localhost and loopback: never proxied
      {"proxy:1", "", "localhost", "443", ""},
      {"proxy:1", "", "LocalHost", "443", ""},
      {"proxy:1", "", "127.0.0.1", "443", ""},
      {"proxy:1", "", "127.8.9.10", "443", ""},
      {"proxy:1", "", "::1", "443", ""},
      {"proxy:1", "", "::ffff:127.0.0.1", "443", ""},
      {"proxy:1", "", "localhost.example", "443", "proxy:1"},
      // "*" and lists
      {"proxy:1", "*", "example.com", "443", ""},
      {"proxy:1", " a.org , example.com ", "example.com", "443", ""},
      {"proxy:1", ",,", "example.com", "443", "proxy:1"},
      // hosts and domains
      {"proxy:1", "example.com", "EXAMPLE.com", "443", ""},
      {"proxy:1", "Example.COM", "example.com", "443", ""},
      {"proxy:1", "example.com", "www.example.com", "443", ""},
      {"proxy:1", "example.com", "badexample.com", "443", "proxy:1"},
      {"proxy:1", ".example.com", "www.example.com", "443", ""},
      {"proxy:1", ".example.com", "example.com", "443", "proxy:1"},
      {"proxy:1", "*.example.com", "a.b.example.com", "443", ""},
      {"proxy:1", "*.example.com", "example.com", "443", "proxy:1"},
      // ports
      {"proxy:1", "example.com:443", "example.com", "443", ""},
      {"proxy:1", "example.com:8443", "example.com", "443", "proxy:1"},
      {"proxy:1", "10.1.2.3:443", "10.1.2.3", "443", ""},
      {"proxy:1", "[2001:db8::1]:443", "2001:db8::1", "443", ""},
      {"proxy:1", "[2001:db8::1]:80", "2001:db8::1", "443", "proxy:1"},
      // addresses and ranges
      {"proxy:1", "10.1.2.3", "10.1.2.3", "443", ""},
      {"proxy:1", "10.1.2.3", "10.1.2.4", "443", "proxy:1"},
      {"proxy:1", "2001:db8::1", "2001:DB8:0:0::1", "443", ""},
      {"proxy:1", "10.0.0.0/8", "10.200.1.1", "443", ""},
      {"proxy:1", "10.0.0.0/8", "11.0.0.1", "443", "proxy:1"},
      {"proxy:1", "192.168.4.0/22", "192.168.7.255", "443", ""},
      {"proxy:1", "192.168.4.0/22", "192.168.8.0", "443", "proxy:1"},
      {"proxy:1", "2001:db8::/32", "2001:db8:ffff::1", "443", ""},
      {"proxy:1", "2001:db8::/32", "2001:db9::1", "443", "proxy:1"},
      {"proxy:1", "0.0.0.0/0", "8.8.8.8", "443", ""},
      {"proxy:1", "10.0.0.0/8", "ten.example", "443", "proxy:1"},
      {"proxy:1", "10.1.2.3", "10.1.2.3.example", "443", "proxy:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.proxy) + " | " + c.noProxy + " | " + c.host + ":" + c.port);
    Result<Proxy> chosen = ChooseProxy({c.proxy, c.noProxy}, c.host, c.port);
    ASSERT_TRUE(chosen) << chosen.error().message;
    EXPECT_EQ(chosen->address, c.chosen);
  }
}

TEST(ChooseProxy, SchemeAndCredentialsOfTheProxyURL) {
  struct Case {
    const char* proxy;
    const char* address;
    bool tls;
    bool hasUser;
    const char* user;
    const char* password;
  };
  const Case cases[] = {
      {"proxy:3128", "proxy:3128", false, false, "", ""},
      {"http://proxy", "proxy:80", false, false, "", ""},
      {"https://proxy", "proxy:443", true, false, "", ""},
      {"HTTPS://proxy:8443", "proxy:8443", true, false, "", ""},
      {"http://alice:s3cret@proxy:3128", "proxy:3128", false, true, "alice", "s3cret"},
      {"https://alice:s3cret@proxy", "proxy:443", true, true, "alice", "s3cret"},
      {"alice:s3cret@proxy:3128", "proxy:3128", false, true, "alice", "s3cret"},
      // percent escapes decoded, as curl takes them
      {"http://a%40b:p%3Aw%25@proxy:1", "proxy:1", false, true, "a@b", "p:w%"},
      {"http://alice@proxy:1", "proxy:1", false, true, "alice", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxy);
    Result<Proxy> chosen = ChooseProxy({c.proxy, ""}, "example.com", "443");
    ASSERT_TRUE(chosen) << chosen.error().message;
    EXPECT_EQ(chosen->address, c.address);
    EXPECT_EQ(chosen->tls, c.tls);
    EXPECT_EQ(chosen->hasUser, c.hasUser);
    EXPECT_EQ(chosen->user, c.user);
    EXPECT_EQ(chosen->password, c.password);
  }
}

// The system's settings as WinHTTP hands them over: a proxy list and a bypass list.
TEST(ChooseListedProxy, Table) {
  struct Case {
    const char* list;
    const char* bypass;
    const char* host;
    const char* port;
    const char* chosen;  // "" direct, nullptr refused
  };
  const Case cases[] = {
      {"", "", "example.com", "443", ""},
      {"proxy:3128", "", "example.com", "443", "proxy:3128"},
      {"proxy", "", "example.com", "443", "proxy:80"},
      {"http://proxy:3128", "", "example.com", "443", "proxy:3128"},
      {"a:1;b:2", "", "example.com", "443", "a:1"},
      {"a:1 b:2", "", "example.com", "443", "a:1"},
      // per-scheme lists: the https entry, else one without a scheme
      {"http=h:1;https=s:2", "", "example.com", "443", "s:2"},
      {"HTTPS=s:2;plain:3", "", "example.com", "443", "s:2"},
      {"http=h:1;plain:3", "", "example.com", "443", "plain:3"},
      {"http=h:1;ftp=f:2", "", "example.com", "443", ""},
      {"socks=s:1080", "", "example.com", "443", ""},
      // never proxied, whatever the list
      {"proxy:1", "", "localhost", "443", ""},
      {"proxy:1", "", "127.0.0.2", "443", ""},
      {"proxy:1", "", "::1", "443", ""},
      // bypass entries
      {"proxy:1", "example.com", "example.com", "443", ""},
      {"proxy:1", "EXAMPLE.com", "example.COM", "443", ""},
      {"proxy:1", "example.com", "www.example.com", "443", "proxy:1"},
      {"proxy:1", "*.example.com", "www.example.com", "443", ""},
      {"proxy:1", "*.example.com", "example.com", "443", "proxy:1"},
      {"proxy:1", "*example.com", "badexample.com", "443", ""},
      {"proxy:1", "10.*", "10.1.2.3", "443", ""},
      {"proxy:1", "10.*", "11.1.2.3", "443", "proxy:1"},
      {"proxy:1", "a.org;b.org", "b.org", "443", ""},
      {"proxy:1", "a.org, b.org", "b.org", "443", ""},
      {"proxy:1", "https://b.org", "b.org", "443", ""},
      {"proxy:1", "b.org:443", "b.org", "443", ""},
      {"proxy:1", "b.org:8443", "b.org", "443", "proxy:1"},
      {"proxy:1", "<local>", "intranet", "443", ""},
      {"proxy:1", "<LOCAL>", "intranet", "443", ""},
      {"proxy:1", "<local>", "intranet.example", "443", "proxy:1"},
      {"proxy:1", "<local>", "2001:db8::1", "443", "proxy:1"},
      {"proxy:1", ";;", "example.com", "443", "proxy:1"},
      // WinHTTP speaks plain HTTP to a proxy
      {"https://proxy:1", "", "example.com", "443", nullptr},
      {"proxy:99999", "", "example.com", "443", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " | " + c.bypass + " | " + c.host + ":" + c.port);
    Result<Proxy> chosen = ChooseListedProxy(c.list, c.bypass, c.host, c.port);
    if (!c.chosen) {
      EXPECT_FALSE(chosen);
      continue;
    }
    ASSERT_TRUE(chosen) << chosen.error().message;
    EXPECT_EQ(chosen->address, c.chosen);
    EXPECT_FALSE(chosen->tls);
  }
}

TEST(ChooseProxy, RefusesProxiesItCannotUseWithoutShowingThePassword) {
  for (const char* proxy : {"ftp://u:secret@proxy:443", "socks5://proxy:1080", "http://u:secret@:1",
                            "u:secret@127.0.0.1:99999", "http://u:secret@proxy:80x",
                            "http://u:secret@pro xy:1", "http://u:secret@proxy\x01:1",
                            "//u:secret@:1"}) {
    SCOPED_TRACE(proxy);
    Result<Proxy> chosen = ChooseProxy({proxy, ""}, "example.com", "443");
    ASSERT_FALSE(chosen);
    EXPECT_TRUE(chosen.error().message.starts_with("invalid proxy address")) << chosen.error().message;
    EXPECT_EQ(chosen.error().message.find("secret"), std::string::npos) << chosen.error().message;
  }
}

}  // namespace
}  // namespace quorvel::https
