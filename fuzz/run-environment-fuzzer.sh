#!/usr/bin/env bash
# run-environment-fuzzer.sh [SECONDS] [BUILD_DIR]: builds the libFuzzer target of the Windows
# environment block's reader and the SYSTEMROOT rule with the fuzz preset and runs it for SECONDS
# (default 60) on seeds from fuzz/corpus/environment (blocks as UTF-16LE). The target checks that
# the block made of the entries is the block read. Findings (crash-*, leak-*, timeout-*, oom-*)
# land in BUILD_DIR/environment-findings; the script fails when there are any.
set -euo pipefail
cd "$(dirname "$0")/.."
. fuzz/lib-fuzz.sh
fuzz_build environment_fuzz
fuzz_dirs environment
fuzz_seeds fuzz/corpus/environment
fuzz_finish environment_fuzz "$corpus" "$findings"
