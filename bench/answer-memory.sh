#!/usr/bin/env bash
# Peak memory of reading a release answer, whatever the server sends: the launcher (host build,
# and the Windows build under Wine when it is built) against curl --compressed, which streams the
# same gzip-encoded answer to /dev/null, from the local test server (testing/release_server.py).
#
#   bench/answer-memory.sh        uses (and builds) build/host, and build/windows if it exists
#
# Answers: a gzip bomb (one string of 64 MiB, a few KiB on the wire), the worst answers just below
# the launcher's 4 MiB bound (a string cut short, whose error repeats it; nesting 4 Mi deep), and
# a record of 58,000 assets that fills the bound. Prints the peak resident set size of each
# reader (/usr/bin/time), the launcher's as a ratio to curl's beside its aim (below 16 MiB on the
# host, below 24 MiB under Wine), and the launcher's log line.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build=build/host
windows=build/windows

for tool in curl python3 openssl; do
  command -v "$tool" >/dev/null || { echo "answer-memory.sh: $tool is missing" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "answer-memory.sh: /usr/bin/time is missing" >&2; exit 1; }
[ -f "$build/CMakeCache.txt" ] || cmake --preset host >/dev/null
cmake --build --preset host --target quorvel_launcher >/dev/null

work=$(mktemp -d)
server=$work/server
cleanup() {
  python3 testing/release_server.py stop --state-dir "$server" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
python3 testing/release_server.py start --state-dir "$server" --lifetime 600 >"$work/env"
port=$(sed -n 's/^HTTPS_PORT=//p' "$work/env")
files=$(sed -n 's/^FILES_DIR=//p' "$work/env")
mkdir -p "$files/repos/bench"
python3 - "$files/repos/bench" <<'PY'
import sys
d, M = sys.argv[1], 1 << 20
docs = {
    "bomb": '{"tag_name":"' + "a" * (64 * M) + '"}',
    "cut-string": '{"tag_name":"' + "a" * (4 * M - 20),
    "deep": "[" * (4 * M - 10),
    "assets": '{"assets":[' + ",".join(['{"name":"%s","browser_download_url":"%s"}'
                                        % ("n" * 16, "u" * 16)] * 58000) + "]}",
}
for name, text in docs.items():
    open("%s/%s.json" % (d, name), "w").write(text)
PY

unset HTTPS_PROXY https_proxy NO_PROXY no_proxy
export SSL_CERT_FILE=$server/ca.pem
base=https://localhost:$port/gzip
# Each launcher runs from a folder of its own with nothing to start: it reads the answer, logs
# why it skips the update, and ends with "missing exe".
mkdir -p "$work/host" "$work/win"
cp "$build/bin/quorvel_launcher" "$work/host/"
wine=""
if [ -f "$windows/bin/quorvel_launcher.exe" ] && command -v wine >/dev/null; then
  cp "$windows/bin/quorvel_launcher.exe" "$work/win/"
  prefix=$(realpath "$windows/wineprefix")
  scripts/wine-prefix.sh start "$prefix"
  cmake/wine-run.sh "$prefix" "$windows/bin/quorvel_trust_ca.exe" "$server/ca.pem"
  wine="cmake/wine-run.sh $prefix $work/win/quorvel_launcher.exe"
fi

peak() {  # peak RSS in MiB of a command; its first log line in $work/first
  local log=$work/log
  /usr/bin/time -o "$work/rss" -f %M "$@" >/dev/null 2>"$log" || true
  grep -m1 -o 'auto update skipped: .\{0,60\}' "$log" >"$work/first" || echo '(nothing logged)' >"$work/first"
  tail -n 1 "$work/rss" | awk '{printf "%.1f", $1 / 1024}'
}
row() {  # answer reader MiB curl-MiB aim
  awk -v doc="$1" -v who="$2" -v mib="$3" -v curl="$4" -v aim="$5" -v said="$(cat "$work/first")" 'BEGIN {
    printf "%-11s %-5s %6.1f MiB  %5.2fx curl  %-11s %s\n", doc, who, mib, mib / curl,
      (mib < aim ? "below " : "NOT below ") aim, said }'
}
echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-11s %-5s %10s  %10s  %-11s %s\n' answer reader "peak RSS" "ratio" "aim (MiB)" "launcher's log"
for doc in bomb cut-string deep assets; do
  url=$base/api/v1/repos/bench/$doc/releases/latest
  curl_mib=$(peak curl -s --compressed -o /dev/null "$url")
  printf '%-11s %-5s %6.1f MiB\n' "$doc" curl "$curl_mib"
  mib=$(peak "$work/host/quorvel_launcher" -base-url "$base" -repo "bench/$doc")
  row "" host "$mib" "$curl_mib" 16
  if [ -n "$wine" ]; then
    mib=$(peak $wine -base-url "$base" -repo "bench/$doc")
    row "" wine "$mib" "$curl_mib" 24
  fi
done
