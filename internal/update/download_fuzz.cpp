// libFuzzer target: the resumable download over scripted answers (fuzz/scripted_exchange.h) into
// a staging file in a scratch folder, building on a held copy: none, a whole file (conditional
// request) or a part (range request). The input's first byte picks the held copy (its value % 3)
// and its second the held file's length; the script follows. Besides memory errors it checks:
// - wherever the transfer states a digest, it is the SHA-256 of the file as it is, and its size
//   the file's size: a part taken for a resume is exactly what the file holds;
// - a 304 to a whole copy keeps the file; a 206 is appended only when its Content-Range starts at
//   the held size and runs to the end, and any other 206 leaves the file alone;
// - a download that succeeds leaves the held part and the body sent (decoded), or the body alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/scratch_dir.h"
#include "fuzz/scripted_exchange.h"
#include "internal/common/ascii.h"
#include "internal/crypto/sha256.h"
#include "internal/fs/fs.h"
#include "internal/https/headers.h"
#include "internal/update/download.h"

namespace {

using namespace quorvel;

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

crypto::Digest Digest(std::string_view bytes) {
  auto hash = crypto::NewSHA256();
  if (!hash || !crypto::Update(*hash, std::as_bytes(std::span(bytes.data(), bytes.size())))) {
    std::abort();
  }
  auto digest = crypto::Finish(*hash);
  if (!digest) std::abort();
  return *digest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto kind = static_cast<update::HeldCopy::Kind>(data[0] % 3);
  const std::string heldBytes(data[1], 'h');
  const std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::vector<fuzz::ScriptedAnswer> answers = fuzz::ReadScript(input);

  const fuzz::ScratchDir& scratch = fuzz::Scratch();
  scratch.Empty();
  const std::string dst = scratch / "quorvel-windows.zip";
  {
    auto file = fs::Create(dst);
    if (!file || !fs::WriteAll(*file, std::as_bytes(std::span(heldBytes.data(), heldBytes.size())))) {
      std::abort();
    }
  }
  update::HeldCopy held;
  held.kind = kind;
  held.etag = "\"4c1d2e3f\"";
  held.size = heldBytes.size();
  if (kind == update::HeldCopy::Kind::Whole) held.digest = Digest(heldBytes);
  if (kind == update::HeldCopy::Kind::Part) {
    auto hash = crypto::NewSHA256();
    if (!hash || !crypto::Update(*hash, std::as_bytes(std::span(heldBytes.data(), heldBytes.size())))) {
      std::abort();
    }
    held.hash = std::move(*hash);
  }

  fuzz::Script(answers);
  const update::Client client{.BaseURL = "https://example.test/"};
  update::Transfer transfer;
  const Status status = update::DownloadAssetOnto(
      client, "https://example.test/o/r/releases/download/v1/quorvel-windows.zip", dst,
      std::move(held), transfer);
  const std::string after = ReadWhole(dst);

  if (transfer.digest && (transfer.size != after.size() || *transfer.digest != Digest(after))) {
    std::abort();  // the transfer's account of the file is not the file
  }
  if (!status && status.error().message.empty()) std::abort();
  const std::size_t requests = fuzz::Requests().size();
  const fuzz::ScriptedAnswer* answer =
      requests > 0 && requests <= answers.size() ? &answers[requests - 1] : nullptr;
  const int code = answer ? answer->statusCode : 0;
  const std::string* encoding = answer ? https::HeaderValue(answer->headers, "Content-Encoding")
                                       : nullptr;
  const bool gzip = encoding && ascii::EqualFold(ascii::Trim(*encoding), "gzip");
  bool fits = false;
  if (code == 206 && kind == update::HeldCopy::Kind::Part && !gzip) {
    const std::string* value = https::HeaderValue(answer->headers, "Content-Range");
    const auto range = value ? https::ParseContentRange(*value) : std::nullopt;
    fits = range && range->first == heldBytes.size() && range->last + 1 == range->total;
  }
  if (code == 304 && kind == update::HeldCopy::Kind::Whole) {
    if (!status || !transfer.notModified || after != heldBytes) std::abort();
  } else if (fits) {
    if (!transfer.resumed || (status && after != heldBytes + answer->body)) std::abort();
  } else if (code == 200) {
    if (status && !gzip && after != answer->body) std::abort();
    if (status && gzip && answer->gzip && after != answer->decoded) std::abort();
  } else if (status || transfer.resumed || after != heldBytes) {
    std::abort();  // any other answer fails and leaves the file alone
  }
  return 0;
}
