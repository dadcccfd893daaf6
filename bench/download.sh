#!/usr/bin/env bash
# Asset download benchmark: the release client (quorvel_download_bench, host build, SHA-256 of the
# body included, as the launcher does it) against curl, both fetching the same files from a local
# nginx over HTTPS, the same client without SHA-256 (quorvel_download_bench_nohash), and the client
# through the launcher's download record (the part that has arrived recorded every 4 MiB, at most
# once a second, each record flushing the file first).
#
#   bench/download.sh            uses (and builds) build/host
#   BUILD_DIR=DIR bench/download.sh
#   ROUNDS=N RUNS=N              rounds (default 5), each running every program RUNS times (3) per
#                                file, the programs alternating, so that a change of load on the
#                                machine falls on all of them
#   CPUS=LIST                    processors the client and curl run on (taskset; default 4-7)
#   BEFORE=PROGRAM               one more client to time beside them (a build of an earlier
#                                version of quorvel_download_bench), printed as "before / curl"
#   OUT=DIR                      where the downloads land (default: a folder on /dev/shm when
#                                there is one); a folder on a disk shows the cost of the writes and
#                                of the record's flushes
#
# Prints per file size: the median wall time of each, the median of the per-round ratios
# client / curl beside its aim (<= 0.95, with SHA-256), the ratio without SHA-256, the ratio of
# the download with its record to the one without, and the peak resident set size of each
# download.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build=${BUILD_DIR:-build/host}
runs=${RUNS:-3}
rounds=${ROUNDS:-5}
cpus=${CPUS:-4-7}
pin="taskset -c $cpus"

# shellcheck source=bench/lib-bench.sh
source bench/lib-bench.sh
bench_need download.sh nginx openssl curl hyperfine python3 taskset /usr/bin/time
bench_build quorvel_download_bench quorvel_download_bench_nohash
bench=$(realpath "$build/bin/quorvel_download_bench")
nohash=$(realpath "$build/bin/quorvel_download_bench_nohash")

work=$(mktemp -d)
# The downloads land in memory where there is a tmpfs, so that disk write-back does not blur the
# figures.
if [ -n "${OUT:-}" ]; then
  out=$(mktemp -d -p "$OUT")
else
  out=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
fi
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
  # A file changed within the second of its answer is never recorded (its validators could miss
  # a change): make it older than that.
  touch -d '-1 minute' "$work/www/asset$mib.bin"
done

# Only the variables this run sets: no proxy, our client trusting the bench CA.
unset HTTPS_PROXY https_proxy HTTP_PROXY http_proxy ALL_PROXY all_proxy NO_PROXY no_proxy
export SSL_CERT_FILE=$work/ca.pem
url() { echo "https://localhost:$port/asset$1.bin"; }
ours() { echo "$pin $bench $(url "$1") $out/ours.bin"; }
unhashed() { echo "$pin $nohash $(url "$1") $out/nohash.bin"; }
recorded() { echo "$pin $bench $(url "$1") $out/recorded.bin $out/recorded.record"; }
before() { echo "$pin $BEFORE $(url "$1") $out/before.bin"; }
theirs() { echo "$pin curl -s -o $out/curl.bin --cacert $work/ca.pem $(url "$1")"; }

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

declare -A rss
for mib in "${sizes[@]}"; do
  rm -f "$work/h$mib".round-*.json
  names=(client curl nohash recorded ${BEFORE:+before})
  declare -A command=([client]="$(ours "$mib")" [curl]="$(theirs "$mib")"
    [nohash]="$(unhashed "$mib")" [recorded]="$(recorded "$mib")"
    [before]="${BEFORE:+$(before "$mib")}")
  for round in $(seq "$rounds"); do
    # Each round starts with another program: the first of a round runs measurably slower here
    # (up to a tenth), and that must not fall on one of them.
    args=()
    for i in "${!names[@]}"; do
      name=${names[(i + round) % ${#names[@]}]}
      args+=(-n "$name" "${command[$name]}")
    done
    hyperfine -N --style none --warmup 1 --runs "$runs" --export-json "$work/h$mib.round-$round.json" \
      "${args[@]}" >/dev/null
  done
  # shellcheck disable=SC2046  # the commands are split into words on purpose
  rss[ours$mib]=$(peak_kib $(ours "$mib"))
  # shellcheck disable=SC2046
  rss[curl$mib]=$(peak_kib $(theirs "$mib"))
done

echo
echo "nginx $nginx_version on 127.0.0.1 ($protocols); $rounds rounds of $runs runs on processors" \
  "$cpus of $(nproc); into $(df --output=fstype "$out" | tail -1); load average" \
  "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-8s | %-12s | %-12s | %-12s | %-32s | %-22s | %-22s | %s\n' asset client curl \
  "no SHA-256" "client / curl (aim <= 0.95)" "no SHA-256 / curl" "record / client" \
  "peak RSS client / curl"
for mib in "${sizes[@]}"; do
  python3 - "$mib" "${rss[ours$mib]}" "${rss[curl$mib]}" "$work/h$mib".round-*.json <<'PY'
import json, statistics, sys
mib, rss_ours, rss_curl = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
rounds = [{r["command"]: r["times"] for r in json.load(open(p))["results"]} for p in sys.argv[4:]]
med = {c: statistics.median([t for r in rounds for t in r[c]]) for c in rounds[0]}
def ratio(a, b):
    per = [statistics.median(r[a]) / statistics.median(r[b]) for r in rounds]
    return statistics.median(per), min(per), max(per)
ours, lo, hi = ratio("client", "curl")
bare, _, _ = ratio("nohash", "curl")
kept, _, _ = ratio("recorded", "client")
verdict = "meets" if ours <= 0.95 else "misses"
print("%-8s | %9.1f ms | %9.1f ms | %9.1f ms | %5.3f (%5.3f-%5.3f) %-6s aim | %5.3f %16s | %5.3f (%7.1f ms) %5s | %5.1f / %5.1f MiB"
      % ("%d MiB" % mib, med["client"] * 1000, med["curl"] * 1000, med["nohash"] * 1000,
         ours, lo, hi, verdict, bare, "", kept, med["recorded"] * 1000, "",
         rss_ours / 1024, rss_curl / 1024))
if "before" in med:
    then, _, _ = ratio("before", "curl")
    print("%-8s   before: %9.1f ms, before / curl %5.3f" % ("", med["before"] * 1000, then))
PY
done
