// Copying one file to another place through one fixed buffer.
#include <vector>

#include "internal/common/winpath.h"
#include "internal/fs/fs.h"
#include "internal/update/copy_file.h"

namespace quorvel::update {

Status CopyFile(std::string_view src, std::string_view dst) {
  fs::File in = TRY(fs::OpenRead(src));
  TRY(fs::MkdirAll(winpath::Dir(dst)));
  fs::File out = TRY(fs::Create(dst));
  std::vector<std::byte> buffer(32 * 1024);
  for (;;) {
    const std::size_t n = TRY(fs::Read(in, buffer));
    if (n == 0) {
      return {};
    }
    TRY(fs::WriteAll(out, std::span(buffer).first(n)));
  }
}

}  // namespace quorvel::update
