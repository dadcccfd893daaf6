#!/usr/bin/env bash
# Repeated starts (host build): what each start of the launcher costs the server and the disk
# once a release whose tag differs from the launcher's label is installed, and what installing a
# release of many files costs in each install scope.
#
#   bench/repeat.sh              uses (and builds) build/host
#   BUILD_DIR=DIR bench/repeat.sh
#   STARTS=N MIB=N VIA=ROUTE     starts in one install directory (20), size of the release
#                                archive (64 MiB), and the server route of the download:
#                                "attachment" (the server sends the file, default) or
#                                "serve-direct" (a 303 to storage with validators of its own)
#   FILES=N RUNS=N               files of the many-file release (1000) and installs of it per
#                                kind (5)
#
# The server is testing/release_server.py on 127.0.0.1; it counts the body bytes it sends for the
# download routes. Printed:
# 1. STARTS starts in one install directory: body bytes, wall time and blocks written of each
#    start (the first installs, the later ones find the release installed), then the first start
#    beside the median of the later ones. Aim: later starts send < 1 KiB of body.
# 2. STARTS up-to-date starts (the latest tag is the installed one) interleaved with STARTS starts
#    with nothing to do (the tag equals the label): wall time and bytes written to disk
#    (/usr/bin/time's file-system outputs, 512-byte blocks), against release_server.py and
#    against nginx (its static files' ETag and Last-Modified). Aim: up-to-date <= 1.3x the
#    nothing-to-do start, and nothing written.
# 3. A transfer cut at 50 % and the start after it, in a fresh install directory: the bytes of
#    each. Aim: the second start sends only the missing half.
# 4. A release of FILES files installed RUNS times each, interleaved, into fresh install
#    directories: the launcher in exe scope, in release scope, and curl + unzip + cp -r of the
#    tree (the tools, which flush nothing to the disk).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build=${BUILD_DIR:-build/host}
starts=${STARTS:-20}
mib=${MIB:-64}
via=${VIA:-attachment}
files=${FILES:-1000}
runs=${RUNS:-5}

# shellcheck source=bench/lib-bench.sh
source bench/lib-bench.sh
bench_need repeat.sh openssl curl zip unzip python3 bc nginx /usr/bin/time
bench_build quorvel_launcher quorvel_launcher_release_scope
label=$(sed -n 's/^QUORVEL_VERSION:STRING=//p' "$build/CMakeCache.txt")
scope=$(sed -n 's/^QUORVEL_INSTALL_SCOPE:STRING=//p' "$build/CMakeCache.txt")
[ "${scope:-exe}" = exe ] ||
  { echo "repeat.sh: $build is built with QUORVEL_INSTALL_SCOPE=$scope, not exe" >&2; exit 1; }

work=$(mktemp -d)
server=$repo/testing/release_server.py
# shellcheck source=bench/lib-nginx.sh
source "$repo/bench/lib-nginx.sh"
trap 'python3 "$server" stop --state-dir "$work/server" >/dev/null 2>&1 || true
      bench_nginx_stop "$work/nginx"; rm -rf "$work"' EXIT
mkdir -p "$work/files/repos/bench"
python3 "$server" start --state-dir "$work/server" --files "$work/files" >"$work/server.env"
port=$(sed -n 's/^HTTPS_PORT=//p' "$work/server.env")
server_ca=$work/server/ca.pem
export SSL_CERT_FILE=$server_ca
base=https://localhost:$port
unset HTTPS_PROXY https_proxy HTTP_PROXY http_proxy ALL_PROXY all_proxy NO_PROXY no_proxy

# The release: an archive of MIB MiB (stored, so the archive is as large as its quorvel.exe).
mkdir -p "$work/pkg"
head -c "$((mib << 20))" /dev/urandom >"$work/pkg/quorvel.exe"
(cd "$work/pkg" && zip -q -0 "$work/files/quorvel-windows.zip" quorvel.exe)
# Published a while ago: a file modified within the second it is sent is not taken as held.
touch -d '-1 minute' "$work/files/quorvel-windows.zip"
size=$(stat -c %s "$work/files/quorvel-windows.zip")
release_json() {  # TAG ARCHIVE: the release record of TAG whose asset is ARCHIVE on the route
  printf '{"tag_name":"%s","assets":[{"name":"quorvel-windows.zip","browser_download_url":"{{BASE}}/%s/%s"}]}' \
    "$1" "$via" "$2"
}
release_json v9.9.9 quorvel-windows.zip >"$work/files/repos/bench/repeat.json"

served() { curl -sf --cacert "$server_ca" "$base/body-bytes"; }
install_dir() {
  mkdir -p "$1"
  cp /bin/true "$1/quorvel.exe"
  cp "$build/bin/quorvel_launcher" "$1/quorvel_launcher"
}
# One start of the launcher in DIR against REPO: prints "BODY-BYTES SECONDS BLOCKS-WRITTEN"; the
# log goes to DIR.log. In the host build the installed quorvel.exe has no execute bit (files are
# made 0666 & ~umask), so the start ends with "launch failed" after the update step; its status
# is not looked at.
start() {  # DIR [REPO [BASE-URL]]
  local dir=$1 repo=${2:-bench/repeat} at=${3:-$base} before after t0 t1
  before=$(served)
  t0=$(date +%s.%N)
  # The log goes through a pipe, so that only what the launcher writes to files is counted.
  { /usr/bin/time -f %O -o "$dir.blocks" "$dir/quorvel_launcher" -base-url "$at" \
      -repo "$repo" 2>&1 >/dev/null || true; } | cat >"$dir.log"
  t1=$(date +%s.%N)
  after=$(served)
  echo "$((after - before)) $(echo "$t1 - $t0" | bc -l) $(tail -n 1 "$dir.blocks")"
}
expect_log() {  # DIR TEXT: the last start's log holds TEXT
  grep -qF "$2" "$1.log" ||
    { echo "repeat.sh: wanted \"$2\" in the log:" >&2; cat "$1.log" >&2; exit 1; }
}
expect_no_update() {  # DIR: the last start's update step logged nothing
  if grep -qE "update |auto update" "$1.log"; then
    echo "repeat.sh: the start was not up to date:" >&2; cat "$1.log" >&2; exit 1
  fi
}

echo "release_server.py on 127.0.0.1, route /$via/; archive $size bytes ($mib MiB); $starts starts"
install_dir "$work/d"
: >"$work/starts.txt"
for i in $(seq "$starts"); do
  read -r bytes secs blocks < <(start "$work/d")
  if [ "$i" = 1 ]; then expect_log "$work/d" "update installed: v9.9.9"; else expect_no_update "$work/d"; fi
  printf 'start %2d  body bytes %10d  %.3f s  %8d blocks written\n' "$i" "$bytes" "$secs" "$blocks"
  echo "$bytes $secs" >>"$work/starts.txt"
done
cmp -s "$work/files/quorvel-windows.zip" "$work/d/update/v9.9.9/quorvel-windows.zip" ||
  { echo "repeat.sh: the staged archive differs from the release" >&2; exit 1; }
cmp -s "$work/pkg/quorvel.exe" "$work/d/quorvel.exe" ||
  { echo "repeat.sh: the installed quorvel.exe differs from the release" >&2; exit 1; }

# STARTS pairs of starts: the install directory UP (up to date) against NONE (nothing to do, repo
# bench/same), at BASE-URL; one line "SECONDS BLOCKS SECONDS BLOCKS" a pair into FILE.
pairs() {  # UP NONE BASE-URL FILE
  : >"$4"
  for i in $(seq "$starts"); do
    read -r _ up_secs up_blocks < <(start "$1" bench/repeat "$3")
    expect_no_update "$1"
    read -r _ idle_secs idle_blocks < <(start "$2" bench/same "$3")
    expect_no_update "$2"
    printf 'pair %2d  up to date %.3f s %d blocks   nothing to do %.3f s %d blocks\n' \
      "$i" "$up_secs" "$up_blocks" "$idle_secs" "$idle_blocks"
    echo "$up_secs $up_blocks $idle_secs $idle_blocks" >>"$4"
  done
}
echo
echo "up to date against nothing to do, release_server.py: $starts starts each, interleaved"
release_json "$label" quorvel-windows.zip >"$work/files/repos/bench/same.json"
install_dir "$work/n"
chmod a-x "$work/n/quorvel.exe"  # both kinds end in the same failed launch
pairs "$work/d" "$work/n" "$base" "$work/idle.txt"

echo
bench_nginx_start "$work/nginx"
echo "up to date against nothing to do, nginx $BENCH_NGINX_VERSION: $starts starts each, interleaved"
www=$work/nginx/www
mkdir -p "$www/api/v1/repos/bench/repeat/releases" "$www/api/v1/repos/bench/same/releases"
cp -p "$work/files/quorvel-windows.zip" "$www/quorvel-windows.zip"
for pair in "repeat v9.9.9" "same $label"; do
  set -- $pair
  printf '{"tag_name":"%s","assets":[{"name":"quorvel-windows.zip","browser_download_url":"https://localhost:%s/quorvel-windows.zip"}]}' \
    "$2" "$BENCH_PORT" >"$www/api/v1/repos/bench/$1/releases/latest"
done
nginx_base=https://localhost:$BENCH_PORT
export SSL_CERT_FILE=$BENCH_CA
install_dir "$work/dn"
start "$work/dn" bench/repeat "$nginx_base" >/dev/null
expect_log "$work/dn" "update installed: v9.9.9"
install_dir "$work/nn"
chmod a-x "$work/nn/quorvel.exe"
pairs "$work/dn" "$work/nn" "$nginx_base" "$work/idle-nginx.txt"
export SSL_CERT_FILE=$server_ca

echo
echo "50 % cut: a fresh install directory, the first transfer cut at half of the body"
install_dir "$work/c"
hex=$(printf 'cut/50' | od -An -tx1 | tr -d ' \n')
curl -sf --cacert "$SSL_CERT_FILE" "$base/arm/quorvel-windows.zip/$hex" >/dev/null
read -r cut_bytes cut_secs _ < <(start "$work/c")
expect_log "$work/c" "auto update skipped"
read -r rest_bytes rest_secs _ < <(start "$work/c")
expect_log "$work/c" "update installed: v9.9.9"
cmp -s "$work/files/quorvel-windows.zip" "$work/c/update/v9.9.9/quorvel-windows.zip" ||
  { echo "repeat.sh: the resumed archive differs from the release" >&2; exit 1; }
printf 'cut start     body bytes %10d  %.3f s\n' "$cut_bytes" "$cut_secs"
printf 'next start    body bytes %10d  %.3f s  (the archive is %d bytes)\n' "$rest_bytes" "$rest_secs" "$size"
read -r then_bytes _ _ < <(start "$work/c")
expect_no_update "$work/c"
printf 'then          body bytes %10d\n' "$then_bytes"

echo
echo "a release of $files files: $runs installs of each kind into fresh install directories, interleaved"
mkdir -p "$work/many"
head -c $((1 << 20)) /dev/urandom >"$work/many/quorvel.exe"
python3 - "$work/many" "$files" <<'EOF'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(15)
for i in range(count - 1):
    folder = os.path.join(root, "data%02d" % (i % 20), "part%d" % (i % 7))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "file%04d.bin" % i), "wb") as f:
        f.write(rng.randbytes(rng.randrange(1024, 32768)))
EOF
(cd "$work/many" && zip -q -r -1 "$work/files/many-windows.zip" .)
touch -d '-1 minute' "$work/files/many-windows.zip"
release_json v9.9.9 many-windows.zip >"$work/files/repos/bench/many.json"
: >"$work/many.txt"
for i in $(seq "$runs"); do
  rm -rf "$work/e" "$work/r" "$work/t"
  install_dir "$work/e"
  read -r _ exe_secs _ < <(start "$work/e" bench/many)
  expect_log "$work/e" "update installed: v9.9.9"
  install_dir "$work/r"
  cp "$build/bin/quorvel_launcher_release_scope" "$work/r/quorvel_launcher"
  read -r _ release_secs _ < <(start "$work/r" bench/many)
  expect_log "$work/r" "update installed: v9.9.9"
  install_dir "$work/t"
  t0=$(date +%s.%N)
  curl -sfL --cacert "$SSL_CERT_FILE" -o "$work/t.zip" "$base/$via/many-windows.zip"
  unzip -q -o "$work/t.zip" -d "$work/t.stage"
  cp -r "$work/t.stage/." "$work/t/"
  t1=$(date +%s.%N)
  rm -rf "$work/t.zip" "$work/t.stage"
  printf 'run %d  exe scope %.3f s  release scope %.3f s  tools %.3f s\n' \
    "$i" "$exe_secs" "$release_secs" "$(echo "$t1 - $t0" | bc -l)"
  echo "$exe_secs $release_secs $(echo "$t1 - $t0" | bc -l)" >>"$work/many.txt"
done
diff -rq "$work/many" "$work/r" -x quorvel_launcher -x update >/dev/null ||
  { echo "repeat.sh: the release scope did not install the release's tree" >&2; exit 1; }
# The exe scope keeps the previous quorvel.exe as the backup for the first start's health window.
[ "$(find "$work/e" -path "$work/e/update" -prune -o -type f ! -name 'quorvel.exe.bak*' -print |
     wc -l)" = 2 ] ||
  { echo "repeat.sh: the exe scope installed more than quorvel.exe" >&2; exit 1; }

echo
python3 - "$work/starts.txt" "$size" "$cut_bytes" "$rest_bytes" "$work/idle.txt" \
  "$work/many.txt" "$files" "$work/idle-nginx.txt" <<'EOF'
import statistics, sys
rows = [tuple(map(float, line.split())) for line in open(sys.argv[1])]
size, cut, rest = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
idle = [tuple(map(float, line.split())) for line in open(sys.argv[5])]
many = [tuple(map(float, line.split())) for line in open(sys.argv[6])]
files = int(sys.argv[7])
first, later = rows[0], rows[1:]
later_bytes = max(r[0] for r in later) if later else 0
later_time = statistics.median(r[1] for r in later) if later else 0
print("first start: %d body bytes, %.3f s" % (first[0], first[1]))
print("later starts: at most %d body bytes each, median %.3f s (%.2fx the first) -> %s"
      % (later_bytes, later_time, later_time / first[1],
         "aim met (< 1 KiB)" if later_bytes < 1024 else "aim NOT met"))
def pairs(server, rows):
    up, up_blocks = [r[0] for r in rows], max(r[1] for r in rows)
    none, none_blocks = [r[2] for r in rows], max(r[3] for r in rows)
    ratio = statistics.median(up) / statistics.median(none)
    print("%s: up to date median %.3f s (mean %.3f), at most %d blocks written; nothing to do "
          "median %.3f s (mean %.3f), at most %d blocks -> %.2fx, %s"
          % (server, statistics.median(up), statistics.mean(up), up_blocks,
             statistics.median(none), statistics.mean(none), none_blocks, ratio,
             "aim met (<= 1.3x, 0 written)" if ratio <= 1.3 and up_blocks == 0
             else "aim NOT met"))
pairs("release_server.py", idle)
pairs("nginx", [tuple(map(float, line.split())) for line in open(sys.argv[8])])
exe, release, tools = ([r[i] for r in many] for i in range(3))
print("%d files: exe scope median %.3f s, release scope median %.3f s, curl + unzip + cp -r "
      "median %.3f s (release %.2fx exe, %.2fx the tools)"
      % (files, statistics.median(exe), statistics.median(release), statistics.median(tools),
         statistics.median(release) / statistics.median(exe),
         statistics.median(release) / statistics.median(tools)))
# The 303 hop of VIA=serve-direct sends a small body of its own on each start.
print("cut at 50 %%: %d + %d body bytes for an archive of %d -> %s"
      % (cut, rest, size, "aim met" if cut + rest <= size + 1024 and rest <= size - cut + 512
         else "aim NOT met"))
EOF
