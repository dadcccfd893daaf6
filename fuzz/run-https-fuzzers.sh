#!/usr/bin/env bash
# run-https-fuzzers.sh [SECONDS] [BUILD_DIR]: builds the HTTPS client's libFuzzer targets with the
# fuzz preset and runs each for its share of SECONDS (default 60): URL parsing, resolution,
# request form and redaction (url_fuzz); the proxy choice (proxy_fuzz); the response header
# fields and the raw head (headers_fuzz); the client over scripted answers: redirects, status
# text, Content-Length, gzip, bodies in pieces (client_fuzz). Seeds: fuzz/corpus/{url,proxy,
# headers,client}. Findings (crash-*, leak-*, timeout-*, oom-*) land in BUILD_DIR/https-findings;
# the script fails when there are any. Whole logs: BUILD_DIR/logs.
set -euo pipefail
cd "$(dirname "$0")/.."
. fuzz/lib-fuzz.sh
fuzz_build url_fuzz proxy_fuzz headers_fuzz client_fuzz
targets=()
for name in url proxy headers client; do
  fuzz_dirs "$name"
  fuzz_seeds "fuzz/corpus/$name"
  targets+=("${name}_fuzz:$corpus")
done
fuzz_share ${#targets[@]}
mkdir -p "$build/https-findings"
fuzz_all "$build/https-findings" "${targets[@]}"
