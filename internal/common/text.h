// Text helpers for messages.
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// The text in double quotes with special characters escaped as a Go %q verb writes it: \a \b \f
// \n \r \t \v \\ \", other control and non-printable characters as \xNN, \uNNNN or \UNNNNNNNN
// (lower-case hex), each byte of ill-formed UTF-8 as \xNN; printable characters (letters, marks,
// numbers, punctuation, symbols and the ASCII blank) are kept as they are.
std::string GoQuote(std::string_view text);

}  // namespace quorvel
