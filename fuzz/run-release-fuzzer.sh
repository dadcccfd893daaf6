#!/usr/bin/env bash
# run-release-fuzzer.sh [SECONDS] [BUILD_DIR]: builds the release-document fuzzer with the fuzz
# preset and runs it for SECONDS (default 60) on a corpus seeded with what a Gitea server sends
# and small documents. The target checks the reader against the JSON library's tree parser.
# Findings (crash-*, leak-*, timeout-*, oom-*) land in BUILD_DIR/release-doc-findings; the script
# fails when there are any.
# The fuzz preset builds with clang 19, the Debian clang whose library support covers std::expected.
set -euo pipefail
cd "$(dirname "$0")/.."
. fuzz/lib-fuzz.sh
fuzz_build release_doc_fuzz
fuzz_dirs release-doc

cp testing/fixtures/gitea/repos/acme/widget.json "$corpus/gitea-latest.json"
cp testing/fixtures/gitea/404_not_found.json "$corpus/gitea-404.json"
printf 'null' >"$corpus/null"
printf '{"TAG_NAME":"v1","assets":[null,{"name":"a","browser_download_url":"u"}]} trailing' \
  >"$corpus/case-and-trailing"
printf '{"tag_name":5,"assets":{"x":[1,2,{"y":null}]}}' >"$corpus/types"

fuzz_finish release_doc_fuzz "$corpus" "$findings"
