// Downloads one asset with the release client, as the launcher does:
//   quorvel_download_bench URL DST [RECORD]
// Used by download.sh to compare its throughput and memory with curl's. With RECORD, the
// download goes through the launcher's download record at that path (the part that has arrived
// recorded every 4 MiB, at most once a second), to show what recording costs.
#include <cstdio>
#include <string>

#include "internal/update/download.h"
#include "internal/update/release.h"
#include "testing/download_asset.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fputs("usage: quorvel_download_bench URL DST [RECORD]\n", stderr);
    return 2;
  }
  quorvel::update::Client client;
  quorvel::Status status;
  if (argc == 4) {
    quorvel::update::Transfer transfer;
    status = quorvel::update::DownloadOntoRecord(client, argv[1], argv[2], argv[3], transfer);
  } else {
    auto asset = quorvel::testing::DownloadAsset(client, argv[1], argv[2]);
    if (!asset) status = std::unexpected(asset.error());
  }
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error().message.c_str());
    return 1;
  }
  return 0;
}
