#!/usr/bin/env bash
# run-release-fuzzer.sh [SECONDS]: builds the release-document fuzzer with the fuzz preset and
# runs it for SECONDS (default 60) on a corpus seeded with a real Gitea answer and small
# documents. Findings (crash-*, leak-*, timeout-*) land in BUILD/release-doc-findings.
# FUZZ_BUILD_DIR overrides the build directory (default: the preset's build/fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${FUZZ_BUILD_DIR:-build/fuzz}
# clang before 19 cannot compile libstdc++'s <expected>; the shim stands in for it.
cmake --preset fuzz -B "$build" -DCMAKE_CXX_FLAGS="-include $PWD/fuzz/std_expected_shim.h" >/dev/null
cmake --build "$build" --target release_doc_fuzz
corpus=$build/release-doc-corpus
findings=$build/release-doc-findings
mkdir -p "$corpus" "$findings"
cp testing/fixtures/gitea/repos/acme/widget.json "$corpus/gitea-latest.json"
cp testing/fixtures/gitea/404_not_found.json "$corpus/gitea-404.json"
printf 'null' >"$corpus/null"
printf '{"TAG_NAME":"v1","assets":[null,{"name":"a","browser_download_url":"u"}]} trailing' \
  >"$corpus/case-and-trailing"
printf '{"tag_name":5,"assets":{"x":[1,2,{"y":null}]}}' >"$corpus/types"
exe=$(find "$build" -name release_doc_fuzz -type f -perm -u+x | head -n1)
"$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$findings/" "$corpus"
