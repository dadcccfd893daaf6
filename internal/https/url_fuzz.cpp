// libFuzzer target: URL parsing, reference resolution, the request form and redaction. The
// input is a URL, or a base URL, a NUL and a reference (a Location) to resolve against it.
// Besides memory errors it checks:
// - a redacted text holds no password: where it parses, its password is "xxxxx", and where the
//   original parses, everything else is the same;
// - a parse error never shows the password that redaction hides;
// - the request form of an https URL with a host parses back to the same host and port, without
//   user information, and gives itself again;
// - a resolved reference with a path of its own holds no "." or ".." segment, and the redirect
//   target shown in messages has its password hidden.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/https/client.h"
#include "internal/https/url.h"
#include "fuzz/redaction.h"

namespace {

using namespace quorvel::https;

bool HasDotSegment(std::string_view path) {
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(pos, end - pos);
    if (segment == "." || segment == "..") return true;
    pos = end + 1;
  }
  return false;
}

// A redacted text's password, wherever it parses, is the mask.
void CheckRedacted(std::string_view text) {
  const std::string redacted = RedactURL(text);
  const auto parsed = ParseURL(redacted);
  if (parsed && parsed->hasPassword && parsed->password != "xxxxx") std::abort();
  const auto original = ParseURL(text);
  if (original) {
    if (!parsed) std::abort();  // hiding the password broke a URL that parsed
    if (original->hasPassword != parsed->hasPassword || original->user != parsed->user ||
        original->host != parsed->host || original->port != parsed->port ||
        original->path != parsed->path || original->query != parsed->query) {
      std::abort();
    }
  }
  // A parse error quotes the text redacted: with a password that nothing else in the text
  // holds, the message must not hold it either.
  if (const auto secret = quorvel::fuzz::WithSecret(text, redacted);
      secret && RedactURL(*secret).find(quorvel::fuzz::kSecret) == std::string::npos) {
    const auto failed = ParseURL(*secret);
    if (!failed && failed.error().message.find(quorvel::fuzz::kSecret) != std::string::npos) {
      std::abort();
    }
  }
}

void CheckRequestForm(const URL& url) {
  if (!IsHTTPS(url) || url.host.empty()) return;
  const std::string request = RequestURL(url);
  const auto again = ParseURL(request);
  if (!again || again->hasUser || again->host != url.host || again->port != url.port ||
      RequestURL(*again) != request) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view baseText = input.substr(0, nul);
  CheckRedacted(baseText);
  const auto base = ParseURL(baseText);
  if (base) CheckRequestForm(*base);
  if (nul == std::string_view::npos) return 0;

  const std::string_view location = input.substr(nul + 1);
  CheckRedacted(location);
  const auto reference = ParseURL(location);
  if (!base || !reference) return 0;
  const URL target = ResolveReference(*base, *reference);
  if (!reference->path.empty() && HasDotSegment(target.path)) std::abort();
  CheckRequestForm(target);
  // A redirect comes from a request, which has a host.
  if (base->host.empty()) return 0;
  if (const auto shown = RedirectTarget(baseText, location)) {
    const auto parsed = ParseURL(*shown);
    if (!parsed || !IsHTTPS(*parsed) || (parsed->hasPassword && parsed->password != "xxxxx")) {
      std::abort();
    }
  }
  return 0;
}
