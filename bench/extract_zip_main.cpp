// quorvel_extract_zip ZIP DIR: ExtractZip from the command line, for bench/extract.sh.
#include <cstdio>

#include "internal/install/extract_zip.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: quorvel_extract_zip ZIP DIR\n");
    return 2;
  }
  if (auto result = quorvel::install::ExtractZip(argv[1], argv[2]); !result) {
    std::fprintf(stderr, "%s\n", result.error().message.c_str());
    return 1;
  }
  return 0;
}
