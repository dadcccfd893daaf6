// POSIX half of the access token's sources: there is no credential store; nothing portable here.
#include "internal/https/access_token.h"

namespace quorvel::https {

Result<std::optional<std::string>> GenericCredentialSecret(std::string_view) {
  return std::optional<std::string>();
}

}  // namespace quorvel::https
