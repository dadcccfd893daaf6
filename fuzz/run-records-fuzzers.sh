#!/usr/bin/env bash
# run-records-fuzzers.sh [SECONDS] [BUILD_DIR]: builds the libFuzzer targets of the launcher's own
# record files in D\update with the fuzz preset and runs each for a quarter of SECONDS (default
# 60): the installed-release record's reader against its writer, and where its paths lead
# (installed_record_fuzz); the install journal read, and repaired in a scratch install directory
# beside a canary that must stay as it is (install_journal_fuzz); the release-scope install's
# plan of archives built from the input (install_plan_fuzz); the failed-release and
# highest-version records' readers against their writers (small_records_fuzz). Seeds:
# fuzz/corpus/installed-record, install-journal, install-plan and small-records. Findings
# (crash-*, leak-*, timeout-*, oom-*) land in BUILD_DIR/records-findings; the script fails when
# there are any. Whole logs: BUILD_DIR/logs.
set -euo pipefail
cd "$(dirname "$0")/.."
. fuzz/lib-fuzz.sh
fuzz_build installed_record_fuzz install_journal_fuzz install_plan_fuzz small_records_fuzz

pairs=()
for name in installed-record install-journal install-plan small-records; do
  fuzz_dirs "$name"
  fuzz_seeds "fuzz/corpus/$name"
  pairs+=("${name//-/_}_fuzz:$corpus")
done
findings=$build/records-findings
mkdir -p "$findings"

fuzz_share 4
fuzz_all "$findings" "${pairs[@]}"
