// libFuzzer target: the proxy choice over arbitrary HTTPS_PROXY and NO_PROXY values, and over the
// same texts as a WinHTTP proxy list and bypass list. The input is four texts separated by NUL
// bytes: the proxy value (or list), the NO_PROXY (or bypass) list, a host and a port.
// Besides memory errors it checks:
// - localhost and loopback addresses are direct whatever the values say, and "*" makes every
//   host direct;
// - a proxy, when one is chosen (or listed), is "host:port" with a port of digits, and the same
//   value gives the same proxy for every host that is not bypassed;
// - an error message never holds the password that the value's redaction hides.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/https/proxy.h"
#include "internal/https/url.h"
#include "fuzz/redaction.h"

namespace {

using namespace quorvel::https;

std::string_view Field(std::string_view& input) {
  const std::size_t nul = input.find('\0');
  const std::string_view field = input.substr(0, nul);
  input.remove_prefix(nul == std::string_view::npos ? input.size() : nul + 1);
  return field;
}

bool IsHostPort(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) return false;
  for (char c : text.substr(colon + 1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  ProxySettings settings;
  settings.httpsProxy = std::string(Field(input));
  settings.noProxy = std::string(Field(input));
  const std::string host(Field(input));
  const std::string port(Field(input));

  const auto chosen = ChooseProxy(settings, host, port);
  if (chosen && !chosen->address.empty() && !IsHostPort(chosen->address)) std::abort();
  // With a password that nothing else in the value holds, no message may hold it. A value
  // without a scheme stands for http://VALUE.
  const bool schemeless = settings.httpsProxy.find("://") == std::string::npos;
  const std::string url = schemeless ? "http://" + settings.httpsProxy : settings.httpsProxy;
  if (const auto secret = quorvel::fuzz::WithSecret(url, RedactURL(url));
      secret && RedactURL(*secret).find(quorvel::fuzz::kSecret) == std::string::npos) {
    ProxySettings secretSettings = settings;
    secretSettings.httpsProxy = schemeless ? secret->substr(7) : *secret;
    const auto failed = ChooseProxy(secretSettings, host, port);
    if (!failed && failed.error().message.find(quorvel::fuzz::kSecret) != std::string::npos) {
      std::abort();
    }
  }
  for (const char* loopback : {"localhost", "LocalHost", "127.0.0.1", "127.1.2.3", "::1"}) {
    const auto direct = ChooseProxy(settings, loopback, port);
    if (!direct || !direct->address.empty()) std::abort();
  }
  ProxySettings all = settings;
  all.noProxy = "*";
  if (const auto direct = ChooseProxy(all, host, port); !direct || !direct->address.empty()) {
    std::abort();
  }
  // A host that no entry can name (NO_PROXY entries are split at commas) is never bypassed.
  if (settings.noProxy.find('*') == std::string::npos) {
    const auto other = ChooseProxy(settings, "a,b", port);
    if (chosen && !chosen->address.empty() &&
        (!other || other->address != chosen->address || other->tls != chosen->tls)) {
      std::abort();
    }
  }
  // The same texts as a WinHTTP proxy list and bypass list.
  if (const auto listed = ChooseListedProxy(settings.httpsProxy, settings.noProxy, host, port);
      listed && !listed->address.empty() && !IsHostPort(listed->address)) {
    std::abort();
  }
  return 0;
}
