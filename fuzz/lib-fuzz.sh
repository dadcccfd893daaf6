# Sourced by the fuzz runners, from the repository's top directory. Every runner takes
# [SECONDS] [BUILD_DIR]: $seconds (default 60) and $build (absolute, default build/fuzz) are set
# here from the runner's arguments.
seconds=${1:-60}
build=$(realpath -m "${2:-build/fuzz}")  # absolute: seeds may be written from another directory

# fuzz_dirs NAME: sets $corpus and $findings to $build/NAME-corpus and $build/NAME-findings and
# makes both.
fuzz_dirs() {
  corpus=$build/$1-corpus
  findings=$build/$1-findings
  mkdir -p "$corpus" "$findings"
}

# fuzz_build TARGET...: configures the fuzz preset in $build and builds the targets.
fuzz_build() {
  scripts/install-deps.sh
  cmake --preset fuzz -B "$build" >/dev/null
  cmake --build "$build" --target "$@" >/dev/null
}

# fuzz_run TARGET CORPUS FINDINGS [OPTION...]: runs TARGET for $seconds on CORPUS; what it finds
# lands in FINDINGS as TARGET-crash-*, -leak-*, -timeout-* or -oom-*.
fuzz_run() {
  local target=$1 corpus=$2 findings=$3
  shift 3
  mkdir -p "$corpus" "$findings"
  "$build/bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings/$target-" "$@" "$corpus"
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
