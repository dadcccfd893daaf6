// libFuzzer target: the latest-release and release-list queries as the product makes them (the
// former keeping only the assets the update looks at), over scripted answers
// (fuzz/scripted_exchange.h): the streaming reader of the release document (the body in pieces,
// gzip-encoded or not, cut short, failing, past the size limit) and the message of an error
// answer (status text, the body's first 2048 bytes, trimmed). Each script is played to the HTTPS
// client alone, which tells what the query's final answer was, then to each query.
// Besides memory errors it checks:
// - a whole 200 answer of at most 4 MiB reads as the in-memory reader reads its bytes, a longer
//   one fails with "release document larger than 4 MiB", and one that breaks off reads the same
//   or fails with the read's own error;
// - an error answer fails with "request failed: STATUS: TEXT", TEXT a part of the body's first
//   2048 bytes without white space at its ends (for ASCII: exactly the trimmed bytes);
// - a query that found no final answer fails as the client failed.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/scripted_exchange.h"
#include "internal/common/ascii.h"
#include "internal/https/client.h"
#include "internal/https/headers.h"
#include "internal/update/release.h"
#include "internal/update/release_document.h"

namespace {

using namespace quorvel;

constexpr std::size_t kDocumentLimit = std::size_t{4} << 20;
constexpr std::size_t kErrorBodyLimit = 2048;
constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";
constexpr std::string_view kLatestURL = "https://example.test/sub/api/v1/repos/o/r/releases/latest";
constexpr std::string_view kListURL =
    "https://example.test/sub/api/v1/repos/o/r/releases?draft=false&limit=50";
// The assets that the update looks at, as it asks the reader to keep them.
const std::string kKept[] = {"quorvel-windows.zip", "quorvel-windows.zip.sig"};

bool Same(const update::ReleaseInfo& a, const update::ReleaseInfo& b) {
  if (a.TagName != b.TagName || a.Assets.size() != b.Assets.size()) return false;
  for (std::size_t i = 0; i < a.Assets.size(); ++i) {
    if (a.Assets[i].Name != b.Assets[i].Name || a.Assets[i].URL != b.Assets[i].URL ||
        a.Assets[i].digest != b.Assets[i].digest) {
      return false;
    }
  }
  return true;
}

bool Same(const std::vector<update::ReleaseInfo>& a, const std::vector<update::ReleaseInfo>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!Same(a[i], b[i])) return false;
  }
  return true;
}

template <typename T>
bool Same(const Result<T>& a, const Result<T>& b) {
  if (a.has_value() != b.has_value()) return false;
  return a ? Same(*a, *b) : a.error().message == b.error().message;
}

// The body's first bytes as an error answer's message takes them: pieces of at most 512 bytes
// up to 2048, a failed read ending them.
std::string ErrorBodyPrefix(https::Response& response) {
  std::string text;
  std::array<std::byte, 512> chunk{};
  while (text.size() < kErrorBodyLimit) {
    const std::size_t room = std::min(chunk.size(), kErrorBodyLimit - text.size());
    Result<std::size_t> n = https::Read(response, std::span(chunk).first(room));
    if (!n || *n == 0) break;
    text.append(reinterpret_cast<const char*>(chunk.data()), *n);
  }
  return text;
}

// What the script's final answer was, as the client alone saw it.
struct Final {
  Result<https::Response> response;
  std::string errorPrefix;  // of an answer other than 200
  const fuzz::ScriptedAnswer* answer = nullptr;
};

Final Play(const std::vector<fuzz::ScriptedAnswer>& answers, std::string_view url) {
  fuzz::Script(answers);
  Final final{https::Get(url), {}, nullptr};
  if (final.response && final.response->statusCode != 200) {
    final.errorPrefix = ErrorBodyPrefix(*final.response);
  }
  if (final.response) final.answer = &answers[fuzz::Requests().size() - 1];
  return final;
}

// The checks of a query's result against the final answer; readInMemory reads the document as
// the query reads it, from bytes.
template <typename T, typename ReadInMemory>
void Check(const Final& final, const Result<T>& result, ReadInMemory readInMemory) {
  if (!final.response) {
    if (result || result.error().message != final.response.error().message) std::abort();
    return;
  }
  if (final.response->statusCode != 200) {
    const std::string head = "request failed: " + final.response->status + ": ";
    if (result || !result.error().message.starts_with(head)) std::abort();
    const std::string_view text = std::string_view(result.error().message).substr(head.size());
    const std::string& prefix = final.errorPrefix;
    if (text.size() > kErrorBodyLimit || prefix.find(text) == std::string::npos) std::abort();
    if (!text.empty() && (kAsciiSpace.find(text.front()) != std::string_view::npos ||
                          kAsciiSpace.find(text.back()) != std::string_view::npos)) {
      std::abort();
    }
    bool ascii = true;
    for (char c : prefix) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii && text != ascii::Trim(prefix, kAsciiSpace)) std::abort();
    return;
  }
  // The document as the reader sees it, where the script tells it.
  const fuzz::ScriptedAnswer& answer = *final.answer;
  std::string_view document;
  if (!final.response->gzip) {
    document = answer.body;
  } else if (answer.gzip) {
    document = answer.decoded;
  } else {
    return;  // bytes that only claim to be gzip
  }
  const std::optional<std::uint64_t> length = https::ContentLength(answer.headers);
  const bool whole = !answer.failure && !(length && *length > answer.body.size());
  // The padding reaches the reader as blanks when the body is decoded as it was encoded.
  if (answer.padding > kDocumentLimit && final.response->gzip == answer.gzip) {
    if (whole && (result || result.error().message != "release document larger than 4 MiB")) {
      std::abort();
    }
    return;
  }
  if (document.size() > kDocumentLimit) return;  // where the value ends decides
  const Result<T> inMemory = readInMemory(document);
  if (whole) {
    if (!Same(result, inMemory)) std::abort();
  } else if (!Same(result, inMemory) &&
             (result || !result.error().message.starts_with("Get \""))) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<fuzz::ScriptedAnswer> answers = fuzz::ReadScript(input);
  const update::Client client{.BaseURL = "https://example.test/sub/"};

  const Final latest = Play(answers, kLatestURL);
  fuzz::Script(answers);
  Check(latest, update::LatestRelease(client, "o/r", kKept), [](std::string_view bytes) {
    return update::ReadReleaseDocument(bytes, kKept);
  });

  // A padded answer costs a pass over megabytes of blanks: its limit is checked once.
  for (const fuzz::ScriptedAnswer& answer : answers) {
    if (answer.padding > (1u << 20)) return 0;
  }
  const Final list = Play(answers, kListURL);
  fuzz::Script(answers);
  Check(list, update::ReleaseList(client, "o/r"), [](std::string_view bytes) {
    return update::ReadReleaseList(bytes, update::kReleaseListLimit);
  });
  return 0;
}
