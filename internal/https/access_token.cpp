#include "internal/https/access_token.h"

#include <string>

#include "internal/common/env.h"
#include "internal/common/text.h"
#include "internal/common/utf.h"
#include "internal/https/client.h"

namespace quorvel::https {
namespace {

// The system's tools store a generic credential's secret as UTF-16LE; others store UTF-8. A token
// is ASCII text, so its UTF-16 form always holds zero bytes and its UTF-8 form never does.
std::string SecretText(const std::string& bytes) {
  if (bytes.size() % 2 != 0 || bytes.find('\0') == std::string::npos) return bytes;
  std::u16string units;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                   static_cast<unsigned char>(bytes[i + 1]) << 8);
  }
  return Utf16ToUtf8(units);
}

Result<std::string> Checked(std::string token, std::string_view source) {
  if (Status usable = CheckAccessToken(token); !usable) {
    return Fail(std::string(source) + ": " + usable.error().message);
  }
  return token;
}

}  // namespace

Result<std::string> ReadAccessToken(const TokenSource& source) {
  if (!source.environmentVariable.empty()) {
    if (std::optional<std::string> value = EnvironmentVariable(source.environmentVariable);
        value && !value->empty()) {
      return Checked(std::move(*value),
                     "access token from environment variable " + source.environmentVariable);
    }
  }
  if (!source.credentialTarget.empty()) {
    const std::string where = "access token from credential " + GoQuote(source.credentialTarget);
    Result<std::optional<std::string>> secret = GenericCredentialSecret(source.credentialTarget);
    if (!secret) return Fail(where + ": " + secret.error().message);
    if (*secret && !(*secret)->empty()) return Checked(SecretText(**secret), where);
  }
  return std::string();
}

}  // namespace quorvel::https
