#!/usr/bin/env bash
# Repeated starts (host build): what each start of the launcher costs the server while the latest
# tag differs from the launcher's label: the first one runs the whole update, the later ones find
# it installed (a conditional download answered 304).
#
#   bench/repeat.sh              uses (and builds) build/host
#   BUILD_DIR=DIR bench/repeat.sh
#   STARTS=N MIB=N VIA=ROUTE     starts in one install directory (20), size of the release
#                                archive (64 MiB), and the server route of the download:
#                                "attachment" (the server sends the file, default) or
#                                "serve-direct" (a 303 to storage with validators of its own)
#
# The server is testing/release_server.py on 127.0.0.1; it counts the body bytes it sends for the
# download routes. Printed:
# 1. STARTS starts in one install directory: body bytes and wall time of each start, then the
#    first start beside the median of the later ones. Aim: later starts send < 1 KiB of body.
# 2. A transfer cut at 50 % and the start after it, in a fresh install directory: the bytes of
#    each. Aim: the second start sends only the missing half.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build=${BUILD_DIR:-build/host}
starts=${STARTS:-20}
mib=${MIB:-64}
via=${VIA:-attachment}

# shellcheck source=bench/lib-bench.sh
source bench/lib-bench.sh
bench_need repeat.sh openssl curl zip python3
bench_build quorvel_launcher
label=$(sed -n 's/^QUORVEL_VERSION:STRING=//p' "$build/CMakeCache.txt")

work=$(mktemp -d)
server=$repo/testing/release_server.py
trap 'python3 "$server" stop --state-dir "$work/server" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
mkdir -p "$work/files/repos/bench"
python3 "$server" start --state-dir "$work/server" --files "$work/files" >"$work/server.env"
port=$(sed -n 's/^HTTPS_PORT=//p' "$work/server.env")
export SSL_CERT_FILE=$work/server/ca.pem
base=https://localhost:$port
unset HTTPS_PROXY https_proxy HTTP_PROXY http_proxy ALL_PROXY all_proxy NO_PROXY no_proxy

# The release: an archive of MIB MiB (stored, so the archive is as large as its quorvel.exe).
mkdir -p "$work/pkg"
head -c "$((mib << 20))" /dev/urandom >"$work/pkg/quorvel.exe"
(cd "$work/pkg" && zip -q -0 "$work/files/quorvel-windows.zip" quorvel.exe)
# Published a while ago: a file modified within the second it is sent is not taken as held.
touch -d '-1 minute' "$work/files/quorvel-windows.zip"
size=$(stat -c %s "$work/files/quorvel-windows.zip")
printf '{"tag_name":"v9.9.9","assets":[{"name":"quorvel-windows.zip","size":%d,"browser_download_url":"{{BASE}}/%s/quorvel-windows.zip"}]}' \
  "$size" "$via" >"$work/files/repos/bench/repeat.json"

served() { curl -sf --cacert "$SSL_CERT_FILE" "$base/body-bytes"; }
install_dir() {
  mkdir -p "$1"
  cp /bin/true "$1/quorvel.exe"
  cp "$build/bin/quorvel_launcher" "$1/quorvel_launcher"
}
# One start: prints "BODY-BYTES SECONDS"; the log goes to $1.log. In the host build the installed
# quorvel.exe has no execute bit (files are made 0666 & ~umask), so the start ends with
# "launch failed" after the whole update; its status is not looked at.
start() {
  local dir=$1 before after t0 t1
  before=$(served)
  t0=$(date +%s.%N)
  "$dir/quorvel_launcher" -base-url "$base" -repo bench/repeat 2>"$dir.log" || true
  t1=$(date +%s.%N)
  after=$(served)
  echo "$((after - before)) $(echo "$t1 - $t0" | bc -l)"
}
# The start whose log is $1.log installed the release ("update available"), or, with $2 = again,
# found it installed already (a start after it logs nothing of the update once the installed
# release is recorded) and skipped nothing.
updated() {
  if [ "${2:-}" = again ] && ! grep -q "auto update skipped" "$1.log"; then
    return
  fi
  grep -q "update available: $label -> v9.9.9" "$1.log" ||
    { echo "repeat.sh: the launcher did not update:" >&2; cat "$1.log" >&2; exit 1; }
}

echo "release_server.py on 127.0.0.1, route /$via/; archive $size bytes ($mib MiB); $starts starts"
install_dir "$work/d"
: >"$work/starts.txt"
for i in $(seq "$starts"); do
  read -r bytes secs < <(start "$work/d")
  updated "$work/d" "$([ "$i" -gt 1 ] && echo again)"
  printf 'start %2d  body bytes %10d  %.3f s\n' "$i" "$bytes" "$secs"
  echo "$bytes $secs" >>"$work/starts.txt"
done
cmp -s "$work/files/quorvel-windows.zip" "$work/d/update/v9.9.9/quorvel-windows.zip" ||
  { echo "repeat.sh: the staged archive differs from the release" >&2; exit 1; }
cmp -s "$work/pkg/quorvel.exe" "$work/d/quorvel.exe" ||
  { echo "repeat.sh: the installed quorvel.exe differs from the release" >&2; exit 1; }

echo
echo "50 % cut: a fresh install directory, the first transfer cut at half of the body"
install_dir "$work/c"
hex=$(printf 'cut/50' | od -An -tx1 | tr -d ' \n')
curl -sf --cacert "$SSL_CERT_FILE" "$base/arm/quorvel-windows.zip/$hex" >/dev/null
read -r cut_bytes cut_secs < <(start "$work/c")
grep -q "auto update skipped" "$work/c.log" ||
  { echo "repeat.sh: the cut start did not fail:" >&2; cat "$work/c.log" >&2; exit 1; }
read -r rest_bytes rest_secs < <(start "$work/c")
updated "$work/c"
cmp -s "$work/files/quorvel-windows.zip" "$work/c/update/v9.9.9/quorvel-windows.zip" ||
  { echo "repeat.sh: the resumed archive differs from the release" >&2; exit 1; }
printf 'cut start     body bytes %10d  %.3f s\n' "$cut_bytes" "$cut_secs"
printf 'next start    body bytes %10d  %.3f s  (the archive is %d bytes)\n' "$rest_bytes" "$rest_secs" "$size"
read -r then_bytes _ < <(start "$work/c")
updated "$work/c" again
printf 'then          body bytes %10d\n' "$then_bytes"

echo
python3 - "$work/starts.txt" "$size" "$cut_bytes" "$rest_bytes" <<'EOF'
import statistics, sys
rows = [tuple(map(float, line.split())) for line in open(sys.argv[1])]
size, cut, rest = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
first, later = rows[0], rows[1:]
later_bytes = max(r[0] for r in later) if later else 0
later_time = statistics.median(r[1] for r in later) if later else 0
print("first start: %d body bytes, %.3f s" % (first[0], first[1]))
print("later starts: at most %d body bytes each, median %.3f s (%.2fx the first) -> %s"
      % (later_bytes, later_time, later_time / first[1],
         "aim met (< 1 KiB)" if later_bytes < 1024 else "aim NOT met"))
# The 303 hop of VIA=serve-direct sends a small body of its own on each start.
print("cut at 50 %%: %d + %d body bytes for an archive of %d -> %s"
      % (cut, rest, size, "aim met" if cut + rest <= size + 1024 and rest <= size - cut + 512
         else "aim NOT met"))
EOF
