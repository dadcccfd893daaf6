#!/usr/bin/env bash
# The download of the Windows build under Wine (WinHTTP, CNG) beside the host build's (libcurl,
# libcrypto): quorvel_download_bench of each fetching the same file from a local nginx over HTTPS,
# in interleaved rounds.
#
#   bench/download-wine.sh       uses (and builds) build/host and build/windows
#   MIB=N ROUNDS=N RUNS=N        file size (64), rounds (4) of RUNS runs (3) of each program
#   BEFORE=EXE                   an earlier Windows build of quorvel_download_bench.exe to time
#                                beside them: its time is the one the aim is set against
#
# Prints the median wall times, the median of the per-round ratios Windows build / host build,
# with BEFORE the ratio now / before beside its aim (<= 0.5), and the WinHTTP read operations of
# one download of each Windows build (WinHttpReadData and WinHttpQueryDataAvailable calls, counted
# in Wine's trace of the winhttp channel).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build=build/host
windows=build/windows
mib=${MIB:-64}
rounds=${ROUNDS:-4}
runs=${RUNS:-3}

# shellcheck source=bench/lib-bench.sh
source bench/lib-bench.sh
bench_need download-wine.sh nginx openssl hyperfine python3 wine wineserver
bench_build quorvel_download_bench
[ -f "$windows/CMakeCache.txt" ] || cmake --preset windows >/dev/null
cmake --build "$windows" --target quorvel_download_bench quorvel_trust_ca >/dev/null
host=$(realpath "$build/bin/quorvel_download_bench")
exe=$(realpath "$windows/bin/quorvel_download_bench.exe")
before=${BEFORE:+$(realpath "$BEFORE")}

work=$(mktemp -d)
out=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
prefix=$(realpath "$windows/wineprefix")
# shellcheck source=bench/lib-nginx.sh
source "$repo/bench/lib-nginx.sh"
cleanup() {
  bench_nginx_stop "$work"
  rm -rf "$work" "$out"
}
trap cleanup EXIT
bench_nginx_start "$work"
head -c "$((mib << 20))" /dev/urandom >"$work/www/asset.bin"
url=https://localhost:$BENCH_PORT/asset.bin

unset HTTPS_PROXY https_proxy HTTP_PROXY http_proxy ALL_PROXY all_proxy NO_PROXY no_proxy
export SSL_CERT_FILE=$work/ca.pem
scripts/wine-prefix.sh start "$prefix"
cmake/wine-run.sh "$prefix" "$windows/bin/quorvel_trust_ca.exe" "$work/ca.pem"
# Forward slashes: the command lines are split like a shell's, which would eat backslashes.
winout="Z:$out"
wined() { echo "$repo/cmake/wine-run.sh $prefix $1 $url $winout/$2.bin"; }

# Each must fetch the file whole before its time means anything.
for run in "$host $url $out/host.bin" "$(wined "$exe" now)" ${before:+"$(wined "$before" before)"}; do
  $run
done
for f in host now ${before:+before}; do
  cmp -s "$work/www/asset.bin" "$out/$f.bin" || { echo "download-wine.sh: the $f copy differs" >&2; exit 1; }
done

rm -f "$work"/round-*.json
for round in $(seq "$rounds"); do
  hyperfine -N --style none --warmup 1 --runs "$runs" --export-json "$work/round-$round.json" \
    -n host "$host $url $out/host.bin" -n windows "$(wined "$exe" now)" \
    ${before:+-n before "$(wined "$before" before)"} >/dev/null
done

count() {  # WinHTTP read calls of one download by the exe $1
  WINEPREFIX=$prefix WINEDEBUG=trace+winhttp wine "$1" "$url" "$winout/count.bin" 2>&1 >/dev/null |
    awk '/:WinHttpReadData / {r++} /:WinHttpQueryDataAvailable / {q++} END {printf "%d reads, %d queries", r, q}'
}

echo "nginx $BENCH_NGINX_VERSION, $mib MiB, $rounds rounds of $runs runs; load average $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$work"/round-*.json <<'PY'
import json, statistics, sys
rounds = [{r["command"]: r["times"] for r in json.load(open(p))["results"]} for p in sys.argv[1:]]
med = {c: statistics.median([t for r in rounds for t in r[c]]) for c in rounds[0]}
def ratio(a, b):
    per = [statistics.median(r[a]) / statistics.median(r[b]) for r in rounds]
    return statistics.median(per), min(per), max(per)
for c in med:
    print(f"  {c:8} median {med[c] * 1000:8.1f} ms")
r, lo, hi = ratio("windows", "host")
print(f"  Windows build / host build = {r:.2f} ({lo:.2f} to {hi:.2f})")
if "before" in med:
    r, lo, hi = ratio("windows", "before")
    print(f"  Windows build now / before = {r:.3f} ({lo:.3f} to {hi:.3f}): "
          f"{'meets' if r <= 0.5 else 'misses'} the aim <= 0.5")
PY
echo "  WinHTTP calls for one download: now $(count "$exe")${before:+; before $(count "$before")}"
