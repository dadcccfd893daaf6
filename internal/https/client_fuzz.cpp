// libFuzzer target: the HTTPS client over scripted answers (fuzz/scripted_exchange.h): heads and
// their status text, redirects and their Location, Content-Length, gzip decoding and bodies that
// come in pieces or fail. The request URL carries a password. Besides memory errors it checks:
// - no request, Referer, response URL or message shows the password, every request goes to an
//   https URL without user information, and at most ten requests are made;
// - every failure is "Get "URL": ..." and the status text begins with the status code;
// - the body reads back as it was sent: a gzip-compressed one decodes to the text that was
//   compressed, a plain one is the bytes sent; one shorter than its Content-Length ends with
//   "unexpected EOF", and a failed read ends the body with that read's error;
// - a decoded response lists no Content-Encoding or Content-Length.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/redaction.h"
#include "fuzz/scripted_exchange.h"
#include "internal/common/ascii.h"
#include "internal/https/client.h"
#include "internal/https/headers.h"

namespace {

using namespace quorvel;

constexpr std::size_t kMaxRead = 16u << 20;  // a small gzip body may decode to gigabytes

bool Shows(std::string_view text) { return text.find(fuzz::kSecret) != std::string_view::npos; }

struct Body {
  std::string bytes;
  std::string error;
  bool cut = false;  // stopped at kMaxRead
};

Body ReadAll(https::Response& response) {
  Body body;
  std::array<std::byte, 1000> buffer{};
  while (body.bytes.size() < kMaxRead) {
    Result<std::size_t> n = https::Read(response, buffer);
    if (!n) {
      body.error = n.error().message;
      return body;
    }
    if (*n == 0) return body;
    body.bytes.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
  body.cut = true;
  return body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<fuzz::ScriptedAnswer> answers = fuzz::ReadScript(input);
  fuzz::Script(answers);
  // A password that only the input itself could bring into a message.
  const bool secretInInput = Shows(input);

  Result<https::Response> response =
      https::Get("https://user:" + std::string(fuzz::kSecret) + "@example.test/start?x=1");
  const std::vector<https::ExchangeRequest>& requests = fuzz::Requests();
  if (requests.empty() || requests.size() > 10) std::abort();
  for (const https::ExchangeRequest& request : requests) {
    if (!request.url.starts_with("https://") || !request.proxy.address.empty()) std::abort();
    const std::string_view authority = std::string_view(request.url).substr(8, request.url.find('/', 8) - 8);
    if (authority.find('@') != std::string_view::npos) std::abort();
    if (!secretInInput && Shows(request.url)) std::abort();
    if (const std::string* referer = https::HeaderValue(request.headers, "Referer");
        referer && !secretInInput && Shows(*referer)) {
      std::abort();
    }
  }
  if (!response) {
    if (!response.error().message.starts_with("Get \"")) std::abort();
    if (!secretInInput && Shows(response.error().message)) std::abort();
    return 0;
  }
  if (!secretInInput && Shows(response->url)) std::abort();
  if (!response->status.starts_with(std::to_string(response->statusCode))) std::abort();
  if (requests.size() > answers.size()) std::abort();  // answered without an answer
  const fuzz::ScriptedAnswer& answer = answers[requests.size() - 1];
  if (response->statusCode != answer.statusCode) std::abort();
  if (response->gzip && (https::FindHeader(response->headers, "Content-Encoding") ||
                         https::FindHeader(response->headers, "Content-Length"))) {
    std::abort();
  }

  const Body body = ReadAll(*response);
  if (!body.error.empty() && !body.error.starts_with("Get \"")) std::abort();
  if (!secretInInput && Shows(body.error)) std::abort();
  // Bytes that only claim to be gzip may fail to decode anywhere.
  if (body.cut || (response->gzip && !answer.gzip)) return 0;
  const std::optional<std::uint64_t> length =
      response->statusCode == 204 || response->statusCode == 304
          ? std::nullopt
          : https::ContentLength(answer.headers);
  const bool shortBody = length && *length > answer.body.size();
  if (answer.failure) {
    if (!response->gzip && body.bytes != answer.body) std::abort();
    if (!body.error.ends_with(": " + *answer.failure) && !shortBody) std::abort();
    return 0;
  }
  if (shortBody) {
    if (!body.error.ends_with(": unexpected EOF")) std::abort();
    return 0;
  }
  if (!body.error.empty() || body.bytes != (response->gzip ? answer.decoded : answer.body)) {
    std::abort();
  }
  return 0;
}
