// SHA-256 through the platform's own implementation (CNG on Windows, OpenSSL's libcrypto
// elsewhere), fed piece by piece as bytes stream past.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "internal/common/error.h"

namespace quorvel::crypto {

using Digest = std::array<std::byte, 32>;

// A running hash; its platform handles are released when it dies.
struct HashState;
struct HashStateDeleter {
  void operator()(HashState* state) const;
};
struct SHA256 {
  std::unique_ptr<HashState, HashStateDeleter> state;
};

// A new hash over no bytes yet. Fails only when the platform cannot provide SHA-256.
[[nodiscard]] Result<SHA256> NewSHA256();

// Adds data to the hash.
[[nodiscard]] Status Update(SHA256& hash, std::span<const std::byte> data);

// The digest of everything added so far. The hash is used up: further calls fail.
[[nodiscard]] Result<Digest> Finish(SHA256& hash);

// The digest of everything added so far, leaving the hash as it is for more bytes (a copy of its
// state is finished instead).
[[nodiscard]] Result<Digest> DigestSoFar(const SHA256& hash);

// The digest as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string Hex(const Digest& digest);

// Which letters a digest's hexadecimal digits may be spelt with: Lower, only as Hex writes them
// (the launcher's own records); Any, in either case (a digest that a server names).
enum class HexLetters { Lower, Any };

// The digest that text spells in exactly 64 hexadecimal digits, or nothing for any other text
// (another length, a byte that is no such digit, a letter in a case that letters refuses).
[[nodiscard]] std::optional<Digest> ParseHex(std::string_view text, HexLetters letters);

}  // namespace quorvel::crypto
