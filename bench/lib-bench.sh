# Shared by the benchmark scripts (source it from the repository's top directory, with $build set).
#
#   bench_need SCRIPT TOOL...   stops with "SCRIPT: TOOL is missing" unless every TOOL is on PATH
#                               (a TOOL with a slash, /usr/bin/time, must be executable there)
#   bench_build TARGET...       configures the host preset in $build when it has no build yet, then
#                               builds the targets

bench_need() {
  local script=$1 tool
  shift
  for tool in "$@"; do
    if [[ $tool == */* ]]; then
      [ -x "$tool" ] && continue
    else
      command -v "$tool" >/dev/null && continue
    fi
    echo "$script: $tool is missing" >&2
    exit 1
  done
}

bench_build() {
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake --preset host -B "$build" >/dev/null
  fi
  cmake --build "$build" --target "$@" >/dev/null
}
