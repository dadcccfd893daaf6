#include "internal/https/secure_failure.h"

#include <string_view>

namespace quorvel::https {

std::string SecureFailureReasons(std::uint32_t flags) {
  struct Reason {
    std::uint32_t flag;
    std::string_view text;
  };
  // Worded for the person who has to fix it: which part of the certificate failed, and where to
  // look.
  static constexpr Reason kReasons[] = {
      {kSecureFailureUntrustedRoot,
       "the server's certificate is not from a trusted authority (an unknown or untrusted root, "
       "or a self-signed certificate): the system's trusted roots do not hold its CA"},
      {kSecureFailureNameMismatch,
       "the server's certificate is not valid for this host name"},
      {kSecureFailureDateInvalid,
       "the server's certificate has expired or is not valid yet (check the computer's clock)"},
      {kSecureFailureRevoked, "the server's certificate has been revoked"},
      {kSecureFailureRevocationUnknown,
       "whether the server's certificate was revoked could not be checked (its revocation server "
       "was not reachable)"},
      {kSecureFailureWrongUsage, "the server's certificate is not meant for a server"},
      {kSecureFailureInvalidCert, "the server's certificate is malformed"},
      {kSecureFailureChannelError, "the TLS handshake failed"},
  };
  std::string text;
  for (const Reason& reason : kReasons) {
    if ((flags & reason.flag) == 0) {
      continue;
    }
    if (!text.empty()) {
      text += "; ";
    }
    text += reason.text;
  }
  return text;
}

}  // namespace quorvel::https
