// What a failed TLS handshake's certificate check reports, as text a user can act on. WinHTTP
// hands the reasons over as flags (WINHTTP_CALLBACK_STATUS_SECURE_FAILURE); the table is portable
// so that it is tested on every host.
#pragma once

#include <cstdint>
#include <string>

namespace quorvel::https {

// WinHTTP's WINHTTP_CALLBACK_STATUS_FLAG_* values (winhttp.h), one bit per reason.
inline constexpr std::uint32_t kSecureFailureRevocationUnknown = 0x00000001;  // CERT_REV_FAILED
inline constexpr std::uint32_t kSecureFailureInvalidCert = 0x00000002;        // INVALID_CERT
inline constexpr std::uint32_t kSecureFailureRevoked = 0x00000004;            // CERT_REVOKED
inline constexpr std::uint32_t kSecureFailureUntrustedRoot = 0x00000008;      // INVALID_CA
inline constexpr std::uint32_t kSecureFailureNameMismatch = 0x00000010;       // CERT_CN_INVALID
inline constexpr std::uint32_t kSecureFailureDateInvalid = 0x00000020;        // CERT_DATE_INVALID
inline constexpr std::uint32_t kSecureFailureWrongUsage = 0x00000040;         // CERT_WRONG_USAGE
inline constexpr std::uint32_t kSecureFailureChannelError = 0x80000000;  // SECURITY_CHANNEL_ERROR

// The reasons that flags name, in a fixed order, joined with "; " (for example "the server's
// certificate is not valid for this host name; it has expired or is not valid yet"), or empty when
// flags names none of them.
[[nodiscard]] std::string SecureFailureReasons(std::uint32_t flags);

}  // namespace quorvel::https
