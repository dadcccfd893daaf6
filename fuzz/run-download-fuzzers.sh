#!/usr/bin/env bash
# run-download-fuzzers.sh [SECONDS] [BUILD_DIR]: builds the resumable download's libFuzzer targets
# with the fuzz preset and runs each for half of SECONDS (default 60): the download record's
# reader, in memory and through a file (download_record_fuzz), and the download itself over
# scripted answers into a scratch folder, building on a held copy: 304, 206 and its
# Content-Range, 200, bodies cut short (download_fuzz). Seeds: fuzz/corpus/download-record and
# fuzz/corpus/download. Findings (crash-*, leak-*, timeout-*, oom-*) land in
# BUILD_DIR/download-findings; the script fails when there are any. Whole logs: BUILD_DIR/logs.
set -euo pipefail
cd "$(dirname "$0")/.."
. fuzz/lib-fuzz.sh
fuzz_build download_record_fuzz download_fuzz
fuzz_dirs download-record
fuzz_seeds fuzz/corpus/download-record
records=$corpus
fuzz_dirs download
fuzz_seeds fuzz/corpus/download
fuzz_share 2
fuzz_all "$findings" "download_record_fuzz:$records" "download_fuzz:$corpus"
