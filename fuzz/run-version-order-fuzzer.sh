#!/usr/bin/env bash
# run-version-order-fuzzer.sh [SECONDS] [BUILD_DIR]: builds the fuzzer of the release tags' version
# reading and order and of the statement that names a tag, with the fuzz preset, and runs it for
# SECONDS (default 60) on a corpus seeded with tag pairs. Findings (crash-*, leak-*, timeout-*,
# oom-*) land in BUILD_DIR/version-order-findings; the script fails when there are any.
set -euo pipefail
cd "$(dirname "$0")/.."
. fuzz/lib-fuzz.sh
fuzz_build version_order_fuzz
fuzz_dirs version-order

# Each seed: one byte, the length of the first tag, then the two tags.
seed() {
  local name=$1 a=$2 b=$3
  { printf "\\$(printf '%03o' "${#a}")"; printf '%s%s' "$a" "$b"; } >"$corpus/$name"
}
seed plain v1.2.3 v1.2.4
seed prerelease 1.0.0-alpha.1 1.0.0-alpha.beta
seed build 1.0.0+20130313144700 v1.0.0-rc.1+b.7
seed numbers 1.0.0-beta.11 1.0.0-beta.2
seed none nightly V1.2.3

fuzz_finish version_order_fuzz "$corpus" "$findings"
