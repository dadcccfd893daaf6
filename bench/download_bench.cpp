// Downloads one asset with the release client, as the launcher does:
//   quorvel_download_bench URL DST
// Used by download.sh to compare its throughput and memory with curl's.
#include <cstdio>

#include "internal/update/release.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: quorvel_download_bench URL DST\n", stderr);
    return 2;
  }
  quorvel::update::Client client;
  auto status = quorvel::update::DownloadAsset(client, argv[1], argv[2]);
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error().message.c_str());
    return 1;
  }
  return 0;
}
