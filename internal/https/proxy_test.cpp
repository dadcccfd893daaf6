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
    Result<std::string> chosen = ChooseProxy({c.proxy, c.noProxy}, c.host, c.port);
    ASSERT_TRUE(chosen) << chosen.error().message;
    EXPECT_EQ(*chosen, c.chosen);
  }
}

TEST(ChooseProxy, RefusesProxiesItCannotUseWithoutShowingThePassword) {
  for (const char* proxy : {"https://u:secret@proxy:443", "socks5://proxy:1080", "http://u:secret@:1",
                            "u:secret@127.0.0.1:99999", "http://u:secret@proxy:80x",
                            "http://u:secret@pro xy:1", "http://u:secret@proxy\x01:1",
                            "//u:secret@:1"}) {
    SCOPED_TRACE(proxy);
    Result<std::string> chosen = ChooseProxy({proxy, ""}, "example.com", "443");
    ASSERT_FALSE(chosen);
    EXPECT_TRUE(chosen.error().message.starts_with("invalid proxy address")) << chosen.error().message;
    EXPECT_EQ(chosen.error().message.find("secret"), std::string::npos) << chosen.error().message;
  }
}

}  // namespace
}  // namespace quorvel::https
