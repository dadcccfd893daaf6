#!/usr/bin/env bash
# Asset download benchmark: the release client (quorvel_download_bench, host build) against
# curl, both fetching the same files from a local nginx over HTTPS, in the same run.
#
#   bench/download.sh            uses (and builds) build/host
#   BUILD_DIR=DIR bench/download.sh
#   RUNS=N WARMUP=N              hyperfine runs per case (default 5, warm-up 1)
#
# Prints per file size: wall time (median) and throughput of each, our throughput as a share of
# curl's, and the peak resident set size of each download. Aims: at least 0.9x curl, RSS under
# 16 MiB and the same for both sizes. hyperfine runs one command after the other, so a busy
# machine can favour either side: compare figures from a quiet one.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build=${BUILD_DIR:-build/host}
runs=${RUNS:-5}
warmup=${WARMUP:-1}

# shellcheck source=bench/lib-bench.sh
source bench/lib-bench.sh
bench_need download.sh nginx openssl curl hyperfine python3 /usr/bin/time
bench_build quorvel_download_bench
bench=$(realpath "$build/bin/quorvel_download_bench")

work=$(mktemp -d)
# The downloads land in memory where there is a tmpfs, so that disk write-back does not blur the
# figures.
out=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
# shellcheck source=bench/lib-nginx.sh
source "$repo/bench/lib-nginx.sh"
cleanup() {
  bench_nginx_stop "$work"
  rm -rf "$work" "$out"
}
trap cleanup EXIT
bench_nginx_start "$work"
port=$BENCH_PORT
nginx_version=$BENCH_NGINX_VERSION

sizes=(16 256)
for mib in "${sizes[@]}"; do
  head -c "$((mib << 20))" /dev/urandom >"$work/www/asset$mib.bin"
done

# Only the variables this run sets: no proxy, our client trusting the bench CA.
unset HTTPS_PROXY https_proxy HTTP_PROXY http_proxy ALL_PROXY all_proxy NO_PROXY no_proxy
export SSL_CERT_FILE=$work/ca.pem
url() { echo "https://localhost:$port/asset$1.bin"; }
ours() { echo "$bench $(url "$1") $out/ours.bin"; }
theirs() { echo "curl -s -o $out/curl.bin --cacert $work/ca.pem $(url "$1")"; }

# Both must fetch the file whole before their times mean anything.
for mib in "${sizes[@]}"; do
  $(ours "$mib")
  $(theirs "$mib")
  cmp -s "$work/www/asset$mib.bin" "$out/ours.bin" ||
    { echo "download.sh: the client's copy of asset$mib.bin differs" >&2; exit 1; }
  cmp -s "$work/www/asset$mib.bin" "$out/curl.bin" ||
    { echo "download.sh: curl's copy of asset$mib.bin differs" >&2; exit 1; }
done
# What each spoke, as nginx saw it (the first word of the User-Agent names the program).
protocols=$(sort -u "$work/access.log" | sed 's|/[^ ]* | |' | paste -sd, - | sed 's|,|, |g')

peak_kib() {  # peak RSS of one run of the command, KiB
  /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null
  cat "$work/rss"
}

declare -A median rss
for mib in "${sizes[@]}"; do
  hyperfine -N --style basic --warmup "$warmup" --runs "$runs" \
    --export-json "$work/h$mib.json" -n "client $mib MiB" "$(ours "$mib")" \
    -n "curl $mib MiB" "$(theirs "$mib")" >&2
  read -r median[ours$mib] median[curl$mib] < <(python3 -c '
import json, sys
r = json.load(open(sys.argv[1]))["results"]
print(r[0]["median"], r[1]["median"])' "$work/h$mib.json")
  # shellcheck disable=SC2046  # the commands are split into words on purpose
  rss[ours$mib]=$(peak_kib $(ours "$mib"))
  # shellcheck disable=SC2046
  rss[curl$mib]=$(peak_kib $(theirs "$mib"))
done

echo
echo "nginx $nginx_version on 127.0.0.1 ($protocols); median of $runs runs after $warmup warm-up;" \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-8s | %-26s | %-26s | %-6s | %s\n' "asset" "client: time, throughput" \
  "curl: time, throughput" "ratio" "peak RSS client / curl"
for mib in "${sizes[@]}"; do
  python3 -c '
import sys
mib, ours, curl, rss_ours, rss_curl = int(sys.argv[1]), *map(float, sys.argv[2:])
print("%-8s | %7.3f s %10.1f MiB/s | %7.3f s %10.1f MiB/s | %5.2fx | %5.1f / %5.1f MiB"
      % ("%d MiB" % mib, ours, mib / ours, curl, mib / curl, curl / ours,
         rss_ours / 1024, rss_curl / 1024))' \
    "$mib" "${median[ours$mib]}" "${median[curl$mib]}" "${rss[ours$mib]}" "${rss[curl$mib]}"
done
