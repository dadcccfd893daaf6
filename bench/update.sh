#!/usr/bin/env bash
# Update benchmark (host build): the whole launcher against a local nginx over HTTPS, side by side
# in the same run with the standard tools doing the same work.
#
#   bench/update.sh              uses (and builds) build/host
#   BUILD_DIR=DIR bench/update.sh
#   RUNS=N WARMUP=N MIB=N        hyperfine runs (default 10, warm-up 2), size of quorvel.exe (64)
#   ROUNDS=N                     rounds of RUNS/2 runs each for comparison 3 (default 6)
#
# 1. A start that finds a new release: the launcher (release query, download, unpacking, the
#    durable replacement of quorvel.exe, the start) against curl for the query, curl for the
#    download, unzip and cp, then the start. Aim: the launcher no slower than the tools.
# 2. A start with nothing to do (the served tag equals the launcher's label): the launcher against
#    one curl of the release query. Aim: within 1.2x of curl.
#    Each run starts in a fresh install directory (the launcher's and the tools' alike), so that
#    every run does the whole work.
# 2b. A repeated start: the launcher once more in an install directory where it installed the
#    release (a conditional download answered 304, nothing unpacked), against the tools with
#    curl's own ETag cache (curl --etag-save/--etag-compare: a 304, so nothing to unzip or copy).
# 3. The start of 1 with the launcher against the same launcher without the download's SHA-256
#    (target quorvel_launcher_nohash, bench/sha256_off.cpp), in rounds that alternate the two so
#    that a change of load on the machine falls on both. Aim: hashing costs at most 5% (ratio of
#    the medians over all rounds).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build=${BUILD_DIR:-build/host}
runs=${RUNS:-10}
warmup=${WARMUP:-2}
mib=${MIB:-64}
rounds=${ROUNDS:-6}

# shellcheck source=bench/lib-bench.sh
source bench/lib-bench.sh
bench_need update.sh nginx openssl curl unzip zip hyperfine python3
bench_build quorvel_launcher quorvel_launcher_nohash
label=$(sed -n 's/^QUORVEL_VERSION:STRING=//p' "$build/CMakeCache.txt")

work=$(mktemp -d)
# shellcheck source=bench/lib-nginx.sh
source "$repo/bench/lib-nginx.sh"
trap 'bench_nginx_stop "$work"; rm -rf "$work"' EXIT
bench_nginx_start "$work"
base=https://localhost:$BENCH_PORT

# The release: a quorvel.exe of MIB MiB that runs (a small program with program bytes after it,
# so that it compresses like an executable), zipped as a release is.
mkdir -p "$work/pkg"
{ cat /bin/true; find /usr/bin /usr/lib -type f -size +100k 2>/dev/null | sort | xargs cat 2>/dev/null; } |
  head -c "$((mib << 20))" >"$work/pkg/quorvel.exe" || true
chmod +x "$work/pkg/quorvel.exe"
(cd "$work/pkg" && zip -q "$work/www/quorvel-windows.zip" quorvel.exe)
release() {
  mkdir -p "$work/www/api/v1/repos/bench/$1/releases"
  printf '{"id":1,"tag_name":"%s","name":"bench","assets":[{"id":2,"name":"quorvel-windows.zip","size":%d,"browser_download_url":"%s/quorvel-windows.zip"}]}' \
    "$2" "$(stat -c %s "$work/www/quorvel-windows.zip")" "$base" \
    >"$work/www/api/v1/repos/bench/$1/releases/latest"
}
release new v9.9.9
release same "$label"

# Install directories: the launcher lives beside quorvel.exe; the tools get one of their own.
# fresh.sh DIR [LAUNCHER] makes DIR a fresh install directory (run as hyperfine's --prepare).
printf '%s\n' 'rm -rf "$1" && mkdir -p "$1" && cp /bin/true "$1/quorvel.exe"' \
  '[ -z "${2:-}" ] || cp "$2" "$1/quorvel_launcher"' >"$work/fresh.sh"
launcher=$(realpath "$build/bin/quorvel_launcher")
for d in ours idle tools again tools-again; do
  bash "$work/fresh.sh" "$work/$d" "$launcher"
done
bash "$work/fresh.sh" "$work/nohash" "$(realpath "$build/bin/quorvel_launcher_nohash")"
fresh_ours="bash $work/fresh.sh $work/ours $launcher"
fresh_nohash="bash $work/fresh.sh $work/nohash $(realpath "$build/bin/quorvel_launcher_nohash")"
fresh_tools="bash $work/fresh.sh $work/tools"

unset HTTPS_PROXY https_proxy HTTP_PROXY http_proxy ALL_PROXY all_proxy NO_PROXY no_proxy
export SSL_CERT_FILE=$BENCH_CA

# The same steps with the standard tools: query, take the tag and the URL, download into the
# staging directory, unpack, copy into place, start.
cat >"$work/tools.sh" <<EOF
set -e
d=$work/tools
curl -sf --cacert $BENCH_CA -o \$d/release.json $base/api/v1/repos/bench/new/releases/latest
tag=\$(sed -n 's/.*"tag_name":"\([^"]*\)".*/\1/p' \$d/release.json)
url=\$(sed -n 's/.*"browser_download_url":"\([^"]*\)".*/\1/p' \$d/release.json)
mkdir -p \$d/update/\$tag
curl -sf --cacert $BENCH_CA -o \$d/update/\$tag/quorvel-windows.zip "\$url"
unzip -qo \$d/update/\$tag/quorvel-windows.zip -d \$d/update/\$tag
cp \$d/update/\$tag/quorvel.exe \$d/quorvel.exe
\$d/quorvel.exe &
EOF
# A repeated start with the tools: curl keeps the download's ETag and asks with it; on a 304 there
# is nothing to unpack or copy.
cat >"$work/tools-again.sh" <<EOF
set -e
d=$work/tools-again
curl -sf --cacert $BENCH_CA -o \$d/release.json $base/api/v1/repos/bench/new/releases/latest
tag=\$(sed -n 's/.*"tag_name":"\([^"]*\)".*/\1/p' \$d/release.json)
url=\$(sed -n 's/.*"browser_download_url":"\([^"]*\)".*/\1/p' \$d/release.json)
mkdir -p \$d/update/\$tag
code=\$(curl -sf --cacert $BENCH_CA --etag-compare \$d/etag --etag-save \$d/etag \\
  -o \$d/update/\$tag/download.zip -w '%{http_code}' "\$url")
if [ "\$code" = 200 ]; then
  mv \$d/update/\$tag/download.zip \$d/update/\$tag/quorvel-windows.zip
  unzip -qo \$d/update/\$tag/quorvel-windows.zip -d \$d/update/\$tag
  cp \$d/update/\$tag/quorvel.exe \$d/quorvel.exe
fi
\$d/quorvel.exe &
EOF
ours_update="$work/ours/quorvel_launcher -base-url $base -repo bench/new"
ours_idle="$work/idle/quorvel_launcher -base-url $base -repo bench/same"
ours_again="$work/again/quorvel_launcher -base-url $base -repo bench/new"
nohash_update="$work/nohash/quorvel_launcher -base-url $base -repo bench/new"
curl_query="curl -sf --cacert $BENCH_CA -o /dev/null $base/api/v1/repos/bench/same/releases/latest"

# Both must have done the whole job before their times mean anything.
$ours_update 2>"$work/ours.log" || true
grep -q "update available: $label -> v9.9.9" "$work/ours.log" ||
  { echo "update.sh: the launcher did not update:" >&2; cat "$work/ours.log" >&2; exit 1; }
cmp -s "$work/pkg/quorvel.exe" "$work/ours/quorvel.exe" ||
  { echo "update.sh: the launcher's quorvel.exe differs" >&2; exit 1; }
$nohash_update 2>/dev/null || true
cmp -s "$work/pkg/quorvel.exe" "$work/nohash/quorvel.exe" ||
  { echo "update.sh: the launcher without SHA-256 did not update" >&2; exit 1; }
bash "$work/tools.sh"
cmp -s "$work/pkg/quorvel.exe" "$work/tools/quorvel.exe" ||
  { echo "update.sh: the tools' quorvel.exe differs" >&2; exit 1; }
$ours_again 2>/dev/null || true  # installs; the timed starts after it find it installed
bash "$work/tools-again.sh"
$ours_idle 2>"$work/idle.log"
[ ! -s "$work/idle.log" ] && [ ! -e "$work/idle/update" ] ||
  { echo "update.sh: the start with nothing to do did something:" >&2; cat "$work/idle.log" >&2; exit 1; }

# The host build creates files with mode 0666 & ~umask, as the launcher does everywhere, so the
# quorvel.exe it installed has no execute bit and its start fails (status 1) after all the update
# work is done; -i lets hyperfine time those runs all the same.
hyperfine -N -i --style basic --warmup "$warmup" --runs "$runs" --export-json "$work/update.json" \
  -n "launcher, update" --prepare "$fresh_ours" "$ours_update" \
  -n "curl+curl+unzip+cp" --prepare "$fresh_tools" "bash $work/tools.sh" >&2
hyperfine -N -i --style basic --warmup "$warmup" --runs "$runs" --export-json "$work/again.json" \
  -n "launcher, repeated" "$ours_again" -n "curl+curl --etag" "bash $work/tools-again.sh" >&2
hyperfine -N --style basic --warmup "$warmup" --runs "$runs" --export-json "$work/idle.json" \
  -n "launcher, no update" "$ours_idle" -n "curl, release query" "$curl_query" >&2
for round in $(seq "$rounds"); do
  hyperfine -N -i --style basic --warmup 1 --runs "$(( (runs + 1) / 2 ))" \
    --export-json "$work/hash-$round.json" \
    -n "launcher, update" --prepare "$fresh_ours" "$ours_update" \
    -n "same without SHA-256" --prepare "$fresh_nohash" "$nohash_update" >/dev/null
done

echo
echo "nginx $BENCH_NGINX_VERSION on 127.0.0.1; quorvel.exe $mib MiB, zipped $(( $(stat -c %s "$work/www/quorvel-windows.zip") >> 20 )) MiB; $runs runs after $warmup warm-up"
python3 - "$work/update.json" "$work/again.json" "$work/idle.json" "$work"/hash-*.json <<'EOF'
import json, statistics, sys
def means(path):
    r = json.load(open(path))["results"]
    return [(x["command"], x["mean"], x["stddev"] or 0.0) for x in r]
for path, aim, limit in ((sys.argv[1], "no slower than the tools", 1.0),
                         (sys.argv[2], "no slower than the tools", 1.0),
                         (sys.argv[3], "within 1.2x of one curl", 1.2)):
    (n1, m1, s1), (n2, m2, s2) = means(path)
    ratio = m1 / m2
    print("%-20s %8.1f ms +- %5.1f | %-20s %8.1f ms +- %5.1f | ratio %.2fx (aim: %s) %s"
          % (n1, m1 * 1e3, s1 * 1e3, n2, m2 * 1e3, s2 * 1e3, ratio, aim,
             "met" if ratio <= limit else "NOT met"))
times = {}
for path in sys.argv[4:]:
    for x in json.load(open(path))["results"]:
        times.setdefault(x["command"], []).extend(x["times"])
(n1, t1), (n2, t2) = times.items()
m1, m2 = statistics.median(t1), statistics.median(t2)
ratio = m1 / m2
print("%-20s %8.1f ms median (mean %6.1f, best %6.1f) | %-20s %8.1f ms median (mean %6.1f, best %6.1f) | "
      "%d runs each in %d rounds | ratio %.3fx (aim: hashing within 1.05x) %s"
      % (n1, m1 * 1e3, statistics.mean(t1) * 1e3, min(t1) * 1e3,
         n2, m2 * 1e3, statistics.mean(t2) * 1e3, min(t2) * 1e3,
         len(t1), len(sys.argv) - 4, ratio, "met" if ratio <= 1.05 else "NOT met"))
EOF
