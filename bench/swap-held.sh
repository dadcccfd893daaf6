#!/usr/bin/env bash
# The swap against a file held open (Windows build under Wine): an update whose swap meets
# quorvel.exe held for HOLD_MS by another program without delete sharing (the test scanner,
# testing/scanner_win.cpp, opens it when quorvel.exe.new appears), beside the same update with
# nothing held. The retry's cost should be the hold, not more.
#
#   bench/swap-held.sh               uses (and builds) build/windows; ROUNDS=10 HOLD_MS=500
#   BUILD_DIR=DIR ROUNDS=N HOLD_MS=N bench/swap-held.sh
#
# Each round runs both cases in fresh install directories, in alternating order; printed: the
# median wall time of the launcher (start to exit, Wine's process start included) in each case,
# their difference beside HOLD_MS, and how many holds began too late to meet the swap.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build=${BUILD_DIR:-build/windows}
rounds=${ROUNDS:-10}
hold=${HOLD_MS:-500}

# shellcheck source=bench/lib-bench.sh
source bench/lib-bench.sh
bench_need swap-held.sh wine wineserver python3 openssl
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake --preset windows -B "$build" >/dev/null
fi
cmake --build "$build" --target quorvel_launcher quorvel_scanner quorvel_stand_in_old \
  quorvel_stand_in_new quorvel_trust_ca >/dev/null
bin=$build/bin

work=$(mktemp -d)
prefix=$work/wineprefix
server=$repo/testing/release_server.py
stop() {
  python3 "$server" stop --state-dir "$work/server" >/dev/null 2>&1 || true
  scripts/wine-prefix.sh stop "$prefix"
  rm -rf "$work"
}
trap stop EXIT
scripts/wine-prefix.sh start "$prefix"
export WINEPREFIX=$prefix WINEDEBUG=-all
mkdir -p "$work/files/repos/bench"
python3 "$server" start --state-dir "$work/server" --files "$work/files" >"$work/server.env"
port=$(sed -n 's/^HTTPS_PORT=//p' "$work/server.env")
wine "$bin/quorvel_trust_ca.exe" "$work/server/ca.pem" >/dev/null
unset HTTPS_PROXY https_proxy HTTP_PROXY http_proxy ALL_PROXY all_proxy NO_PROXY no_proxy

# The release: the "new" stand-in with 16 MiB after its image (never loaded), so that writing its
# copy durably lasts long enough for the scanner to open quorvel.exe on the way.
python3 - "$bin/quorvel_stand_in_new.exe" "$work/files/quorvel-windows.zip" <<'PY'
import sys, zipfile
data = open(sys.argv[1], "rb").read() + bytes(16 << 20)
with zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("quorvel.exe", data)
PY
printf '{"tag_name":"v9.9.9","assets":[{"name":"quorvel-windows.zip","browser_download_url":"{{BASE}}/files/quorvel-windows.zip"}]}' \
  >"$work/files/repos/bench/held.json"

# One start in a fresh install directory; prints its wall time in ms. With "held", the scanner
# holds quorvel.exe for HOLD_MS from the moment quorvel.exe.new appears.
late=0
run() {
  local dir=$work/install-$1-$2 start end
  mkdir -p "$dir"
  cp "$bin/quorvel_launcher.exe" "$dir/"
  cp "$bin/quorvel_stand_in_old.exe" "$dir/quorvel.exe"
  local win
  win=$(winepath -w "$dir")
  local scanner=""
  if [ "$1" = held ]; then
    wine "$bin/quorvel_scanner.exe" --when "$win\\quorvel.exe.new" --check "$win\\quorvel.exe.new" \
      rw "$hold" "$win\\quorvel.exe" &
    scanner=$!
  fi
  start=$(date +%s%N)
  QUORVEL_STARTED="$win\\started.txt" wine "$dir/quorvel_launcher.exe" \
    -base-url "https://localhost:$port" -repo bench/held 2>"$dir/log"
  end=$(date +%s%N)
  if [ -n "$scanner" ] && ! wait "$scanner"; then
    late=$((late + 1))
  fi
  grep -q 'update installed: v9.9.9' "$dir/log" || { echo "no install in $1 round $2:" >&2; cat "$dir/log" >&2; exit 1; }
  echo $(((end - start) / 1000000))
}

free=()
held=()
run free 0 >/dev/null  # warm-up: the prefix, the server, the disk cache
for ((i = 1; i <= rounds; i++)); do
  if ((i % 2)); then
    free+=("$(run free "$i")")
    held+=("$(run held "$i")")
  else
    held+=("$(run held "$i")")
    free+=("$(run free "$i")")
  fi
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
mf=$(median "${free[@]}")
mh=$(median "${held[@]}")
echo "update, nothing held:            median ${mf} ms  (${free[*]})"
echo "update, quorvel.exe held ${hold} ms: median ${mh} ms  (${held[*]})"
echo "difference: $((${mh%.*} - ${mf%.*})) ms against a hold of ${hold} ms; holds that began too late: $late of $rounds"
