// HTTP dates (the IMF-fixdate form servers send: "Sun, 06 Nov 1994 08:49:37 GMT").
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvel::https {

// The date as seconds since 1970-01-01 00:00:00 UTC, or nothing when text is not an IMF-fixdate
// (the two obsolete forms that servers must no longer send are not read).
[[nodiscard]] std::optional<std::int64_t> ParseHTTPDate(std::string_view text);

}  // namespace quorvel::https
