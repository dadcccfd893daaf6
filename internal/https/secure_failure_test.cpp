#include "internal/https/secure_failure.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace quorvel::https {
namespace {

TEST(SecureFailureReasons, FlagsToText) {
  const std::string root =
      "the server's certificate is not from a trusted authority (an unknown or untrusted root, "
      "or a self-signed certificate): the system's trusted roots do not hold its CA";
  const std::string name = "the server's certificate is not valid for this host name";
  const std::string date =
      "the server's certificate has expired or is not valid yet (check the computer's clock)";
  struct Case {
    const char* name;
    std::uint32_t flags;
    std::string want;
  };
  const Case cases[] = {
      {"none", 0, ""},
      {"untrusted root", 0x08, root},
      {"name mismatch", 0x10, name},
      {"expired or not yet valid", 0x20, date},
      {"revoked", 0x04, "the server's certificate has been revoked"},
      {"revocation unknown", 0x01,
       "whether the server's certificate was revoked could not be checked (its revocation server "
       "was not reachable)"},
      {"wrong usage", 0x40, "the server's certificate is not meant for a server"},
      {"invalid", 0x02, "the server's certificate is malformed"},
      {"channel error", 0x80000000u, "the TLS handshake failed"},
      // A self-signed certificate for another host that has run out: each reason once, in the
      // table's order whatever the bits' order.
      {"several", 0x20 | 0x10 | 0x08, root + "; " + name + "; " + date},
      {"unknown bits only", 0x0000'0C80u, ""},
      {"unknown bits beside a known one", 0x0000'0C80u | 0x10, name},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SecureFailureReasons(c.flags), c.want) << c.name;
  }
}

}  // namespace
}  // namespace quorvel::https
