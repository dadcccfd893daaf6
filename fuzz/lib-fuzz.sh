# Sourced by the fuzz runners, from the repository's top directory. Every runner takes
# [SECONDS] [BUILD_DIR]: $seconds (default 60) and $build (absolute, default build/fuzz) are set
# here from the runner's arguments. A runner of several targets shares its seconds out among
# them (fuzz_share), so that CI's time per runner stays what it hands the runner.
seconds=${1:-60}
build=$(realpath -m "${2:-build/fuzz}")  # absolute: seeds may be written from another directory
run_seconds=$seconds

# An undefined-behaviour report ends the run as a crash (the fuzz preset builds with
# -fno-sanitize-recover=undefined), so that it lands in the findings with its stack.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

# Every run's whole output stays in $build/logs/TARGET.log; the console gets its summary.
logs=$build/logs

# The scratch folders of the targets that write files go below the build folder.
export TMPDIR=$build/tmp
mkdir -p "$TMPDIR"

# Reports name files and lines when the matching symbolizer is there.
if [ -x /usr/lib/llvm-19/bin/llvm-symbolizer ]; then
  export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-/usr/lib/llvm-19/bin/llvm-symbolizer}
fi

# fuzz_dirs NAME: sets $corpus and $findings to $build/NAME-corpus and $build/NAME-findings and
# makes both.
fuzz_dirs() {
  corpus=$build/$1-corpus
  findings=$build/$1-findings
  mkdir -p "$corpus" "$findings"
}

# fuzz_seeds DIR...: copies the committed seed folders' files into $corpus.
fuzz_seeds() {
  local dir
  for dir in "$@"; do
    cp -r "$dir"/. "$corpus"/
  done
}

# fuzz_build TARGET...: configures the fuzz preset in $build and builds the targets.
fuzz_build() {
  scripts/install-deps.sh
  cmake --preset fuzz -B "$build" >/dev/null
  # Quiet when it builds; a failed build shows what the compiler said (ninja writes it to
  # standard output) instead of ending the script without a word.
  local output
  if ! output=$(cmake --build "$build" --target "$@" 2>&1); then
    printf '%s\n' "$output" | tail -n 60 >&2
    echo "fuzz build of $* failed" >&2
    return 1
  fi
}

# fuzz_share N: each of the runner's N targets runs for $seconds / N (at least 5 s).
fuzz_share() {
  run_seconds=$((seconds / $1))
  [ "$run_seconds" -ge 5 ] || run_seconds=5
}

# fuzz_run TARGET CORPUS FINDINGS [OPTION...]: runs TARGET for $run_seconds on CORPUS; what it
# finds lands in FINDINGS as TARGET-crash-*, -leak-*, -timeout-* or -oom-*. The whole output goes
# to $logs/TARGET.log; the console gets the number of runs and any report, or the log's end when
# the run failed.
fuzz_run() {
  local target=$1 corpus=$2 findings=$3 status=0
  shift 3
  mkdir -p "$corpus" "$findings" "$logs"
  echo "== $target (${run_seconds}s, log: $logs/$target.log)"
  "$build/bin/$target" -max_total_time="$run_seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings/$target-" "$@" "$corpus" \
    >"$logs/$target.log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$logs/$target.log"
  else
    grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units|stat::peak_rss_mb)' \
      "$logs/$target.log" || true
  fi
  return "$status"
}

# fuzz_check FINDINGS: fails when a run left anything in FINDINGS.
fuzz_check() {
  if compgen -G "$1/*" >/dev/null; then
    echo "findings in $1:" >&2
    ls -l "$1" >&2
    exit 1
  fi
}

# fuzz_finish TARGET CORPUS FINDINGS [OPTION...]: runs TARGET as fuzz_run does and ends the
# script: it fails when the run left findings, else it exits with the run's own status.
fuzz_finish() {
  local status=0
  fuzz_run "$@" || status=$?
  fuzz_check "$3"
  exit "$status"
}

# fuzz_all FINDINGS TARGET:CORPUS...: runs every target on its corpus (fuzz_run, the options
# in $fuzz_options), all of them even when one fails, and ends the script as fuzz_finish does.
fuzz_all() {
  local findings=$1 status=0 pair
  shift
  for pair in "$@"; do
    # shellcheck disable=SC2086 # the options are words
    fuzz_run "${pair%%:*}" "${pair#*:}" "$findings" ${fuzz_options:-} || status=$?
  done
  fuzz_check "$findings"
  exit "$status"
}
