// A stand-in for the platform's HTTPS exchange (internal/https/exchange.h) that answers from a
// script, so that fuzz targets drive the client and its callers as the product runs them: heads,
// redirects, encodings, bodies in pieces, reads that fail. A target that compiles
// scripted_exchange.cpp into itself links this Exchange instead of the platform's one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/https/exchange.h"

namespace quorvel::fuzz {

struct ScriptedAnswer {
  int statusCode = 200;
  std::string reasonPhrase;
  bool http2 = false;
  std::vector<https::Header> headers;
  std::string decoded;               // the padding, then the script's text
  std::string body;                  // the bytes sent: decoded, gzip-compressed when gzip is set
  bool gzip = false;
  std::size_t padding = 0;           // blanks before the text (large answers, small inputs)
  std::vector<std::size_t> pieces;   // the sizes of the reads, in turn; empty: as asked
  std::optional<std::string> failure;  // the read after the body fails so instead of ending
};

// Reads a script from fuzz input: answers separated by a line "--next--", each a status line
// ("[h2] CODE [PHRASE]"), header lines, an empty line and the body. Lines of the head that begin
// with "@" set the answer up instead of being sent: "@gzip" (the body is sent gzip-compressed),
// "@pad N" (N blanks before the text, at most 4 MiB and 4 KiB), "@pieces N..." (read sizes), "@fail TEXT" (the read
// after the body fails). Line ends in the head may be "\n" or "\r\n".
[[nodiscard]] std::vector<ScriptedAnswer> ReadScript(std::string_view input);

// The answers that the next calls of Exchange give, one each; once they are used up Exchange
// fails with "no answer".
void Script(std::vector<ScriptedAnswer> answers);

// Every request that Exchange was handed since the last Script.
[[nodiscard]] const std::vector<https::ExchangeRequest>& Requests();

}  // namespace quorvel::fuzz
