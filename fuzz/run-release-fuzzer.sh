#!/usr/bin/env bash
# run-release-fuzzer.sh [SECONDS] [BUILD_DIR]: builds the release document's libFuzzer targets with
# the fuzz preset and runs each for half of SECONDS (default 60): the reader over bytes in memory,
# checked against the JSON library's tree parser (release_doc_fuzz), on a corpus seeded with what
# a Gitea server sends and small documents; and the latest-release query over scripted answers,
# the streaming reader and the error answer's message (release_answer_fuzz), seeded from
# fuzz/corpus/release-answer. Findings (crash-*, leak-*, timeout-*, oom-*) land in
# BUILD_DIR/release-doc-findings; the script fails when there are any. Whole logs: BUILD_DIR/logs.
# The fuzz preset builds with clang 19, the Debian clang whose library support covers std::expected.
set -euo pipefail
cd "$(dirname "$0")/.."
. fuzz/lib-fuzz.sh
fuzz_build release_doc_fuzz release_answer_fuzz
fuzz_dirs release-answer
fuzz_seeds fuzz/corpus/release-answer
answers=$corpus
fuzz_dirs release-doc

cp testing/fixtures/gitea/repos/acme/widget.json "$corpus/gitea-latest.json"
cp testing/fixtures/gitea/404_not_found.json "$corpus/gitea-404.json"
printf 'null' >"$corpus/null"
printf '{"TAG_NAME":"v1","assets":[null,{"name":"a","browser_download_url":"u"}]} trailing' \
  >"$corpus/case-and-trailing"
printf '{"tag_name":5,"assets":{"x":[1,2,{"y":null}]}}' >"$corpus/types"

fuzz_share 2
fuzz_all "$findings" "release_doc_fuzz:$corpus" "release_answer_fuzz:$answers"
