// Where the access token for a private release server comes from at run time: an environment
// variable, or (Windows) a generic credential of the Credential Manager. The build names both;
// the token itself is never part of the build.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/common/error.h"

namespace quorvel::https {

struct TokenSource {
  std::string environmentVariable;  // empty: none
  std::string credentialTarget;     // the generic credential's target name (Windows); empty: none
};

// The token: the environment variable's value when it is set and not empty, else the secret of
// the generic credential named credentialTarget (Windows), else empty (no token). A credential
// secret is read as UTF-16 text when it holds a zero byte (as the system's tools store it),
// otherwise as UTF-8. Fails when the token found holds a byte that CheckAccessToken refuses or
// the credential cannot be read (a missing one is no failure); the message names the source and
// never shows the token.
[[nodiscard]] Result<std::string> ReadAccessToken(const TokenSource& source);

// The platform half (access_token_win.cpp, access_token_posix.cpp): the secret bytes of the generic credential with that target name, or nothing when there is
// none. POSIX: always nothing.
[[nodiscard]] Result<std::optional<std::string>> GenericCredentialSecret(std::string_view target);

}  // namespace quorvel::https
