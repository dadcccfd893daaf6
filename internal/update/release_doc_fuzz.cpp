// libFuzzer target: the release-document reader over arbitrary bytes, checked against the JSON
// library's own tree parser of the first value. The reader must never crash, throw or hang;
// it must accept exactly the documents whose first value parses, and where the tree leaves no
// doubt (one spelling of each member) it must read the same tag and the same number of assets.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "internal/common/ascii.h"
#include "internal/update/release_document.h"

namespace {

// The value of the one member spelled like name in any case, or nullptr when there is none, or
// more than one spelling, or a spelling outside ASCII that might fold onto it.
const nlohmann::json* Sole(const nlohmann::json& object, std::string_view name) {
  const nlohmann::json* found = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& key = it.key();
    bool plain = true;
    for (char c : key) plain = plain && static_cast<unsigned char>(c) < 0x80;
    if (!plain || quorvel::ascii::Lower(key) == name) {
      if (!plain || found) return nullptr;
      found = &it.value();
    }
  }
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const quorvel::Result<quorvel::update::ReleaseInfo> info =
      quorvel::update::ReadReleaseDocument(bytes);
  if (!info && info.error().message.empty()) std::abort();

  nlohmann::json tree;
  nlohmann::detail::json_sax_dom_parser<nlohmann::json> builder(tree, /*allow_exceptions=*/false);
  const bool parsed = nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &builder,
                                                nlohmann::json::input_format_t::json,
                                                /*strict=*/false) &&
                      !builder.is_errored();
  if (!parsed) {
    if (info) std::abort();  // accepted a document whose first value does not parse
    return 0;
  }
  if (!tree.is_object() && !tree.is_null()) {
    if (info) std::abort();
    return 0;
  }
  if (!info || tree.is_null()) return 0;
  if (const nlohmann::json* tag = Sole(tree, "tag_name"); tag && tag->is_string()) {
    if (info->TagName != tag->get<std::string>()) std::abort();
  }
  if (const nlohmann::json* assets = Sole(tree, "assets"); assets && assets->is_array()) {
    if (info->Assets.size() != assets->size()) std::abort();
  }
  return 0;
}
