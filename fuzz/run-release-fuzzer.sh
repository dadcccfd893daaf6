#!/usr/bin/env bash
# run-release-fuzzer.sh [SECONDS]: builds the fuzz preset and runs the release-document fuzzer
# for SECONDS (default 60) on a corpus under build/fuzz, seeded with a real Gitea answer and
# small documents. Findings (crash-*, leak-*, timeout-*) land in build/fuzz/release-doc-findings.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target release_doc_fuzz
corpus=build/fuzz/release-doc-corpus
findings=build/fuzz/release-doc-findings
mkdir -p "$corpus" "$findings"
cp testing/fixtures/gitea/repos/acme/widget.json "$corpus/gitea-latest.json"
cp testing/fixtures/gitea/404_not_found.json "$corpus/gitea-404.json"
printf 'null' >"$corpus/null"
printf '{"TAG_NAME":"v1","assets":[null,{"name":"a","browser_download_url":"u"}]} trailing' \
  >"$corpus/case-and-trailing"
printf '{"tag_name":5,"assets":{"x":[1,2,{"y":null}]}}' >"$corpus/types"
exe=$(find build/fuzz -name release_doc_fuzz -type f -perm -u+x | head -n1)
"$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$findings/" "$corpus"
