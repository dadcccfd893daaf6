// The status text of a response as the client's messages show it: "404 Not Found".
#pragma once

#include <string>
#include <string_view>

namespace quorvel::https {

// The standard English reason phrase for code ("Not Found" for 404), or empty for a code
// without one.
[[nodiscard]] std::string_view StandardReasonPhrase(int code);

// The three-digit code, a blank and the phrase. Under HTTP/1.x the phrase is the server's own
// (reasonPhrase, leading blanks removed), and the text is the code alone when the server sent
// none; under HTTP/2, which carries no phrase, it is the standard phrase, with nothing after the
// blank for a code that has none.
[[nodiscard]] std::string StatusText(int code, std::string_view reasonPhrase, bool http2);

}  // namespace quorvel::https
