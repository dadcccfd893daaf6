// A whole answer of the release client read into memory, for tests that look at what a server
// sent (its logs, its echo of a request).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "internal/common/error.h"
#include "internal/https/client.h"

namespace quorvel::testing {

// The head, and the body read to its end (decoded).
struct Fetched {
  https::Response response;
  std::string body;
};

// Get, then Read until the end; the error of whichever failed first.
inline Result<Fetched> Fetch(std::string_view url, const https::ClientOptions& options = {}) {
  Fetched fetched{.response = TRY(https::Get(url, options)), .body = {}};
  std::array<std::byte, 16 * 1024> buffer{};
  for (;;) {
    const std::size_t n = TRY(https::Read(fetched.response, buffer));
    if (n == 0) return fetched;
    fetched.body.append(reinterpret_cast<const char*>(buffer.data()), n);
  }
}

// The body of a 200 answer; another answer fails with its status line and its body.
inline Result<std::string> FetchBody(std::string_view url,
                                     const https::ClientOptions& options = {}) {
  Fetched fetched = TRY(Fetch(url, options));
  if (fetched.response.statusCode != 200) {
    return Fail(fetched.response.status + ": " + fetched.body);
  }
  return std::move(fetched.body);
}

}  // namespace quorvel::testing
