// Win32 entry of quorvel_download_bench (bench/download_bench.cpp is the host's); nothing portable
// here but the call it makes:
//   quorvel_download_bench.exe URL DST
// Used by download-wine.sh to time the Windows build's download beside the host build's.
#include <cstdio>
#include <string>

#include "internal/common/win32_win.h"
#include "internal/update/release.h"
#include "testing/download_asset.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fputs("usage: quorvel_download_bench URL DST\n", stderr);
    return 2;
  }
  quorvel::update::Client client;
  auto status = quorvel::testing::DownloadAsset(client, quorvel::Utf8FromWide(argv[1]),
                                                quorvel::Utf8FromWide(argv[2]));
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error().message.c_str());
    return 1;
  }
  return 0;
}
