#!/usr/bin/env bash
# Demo: builds the Windows launcher, makes a temporary install directory with the recorder test
# program as quorvel.exe, starts the launcher there under Wine with some arguments, and shows what
# the application received: its command line, its arguments, its working directory and its
# standard streams. Then a help request, an option error and a missing quorvel.exe.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

cmake --preset windows >/dev/null
cmake --build --preset windows --target quorvel_launcher quorvel_recorder >/dev/null
bin=build/windows/bin
prefix="$PWD/build/windows/wineprefix"
scripts/wine-prefix.sh start "$prefix"
work=$(mktemp -d /tmp/quorvel-demo.XXXXXX)
trap 'scripts/wine-prefix.sh stop "$prefix"; rm -rf "$work"' EXIT

install="$work/install dir"
mkdir -p "$install"
cp "$bin/quorvel_launcher.exe" "$install/"
cp "$bin/quorvel_recorder.exe" "$install/quorvel.exe"
# Wine shows the Unix root as drive Z:.
export QUORVEL_RECORD="Z:$(printf '%s' "$work/record.txt" | tr / '\\')"
launcher() { cmake/wine-run.sh "$prefix" "$install/quorvel_launcher.exe" "$@"; }

# -repo= leaves the update step nothing to check, so the demo sends no request.
args=(-repo= --asset=x.zip "two words" "" 'quote"and\back\slash' -- -verbose "ünïcödé")
echo "== quorvel_launcher.exe ${args[*]}"
status=0
launcher "${args[@]}" || status=$?
echo "launcher exit status: $status"
for _ in $(seq 100); do [ -e "$work/record.txt" ] && break; sleep 0.1; done
python3 - "$work/record.txt" <<'PY'
import sys
def text(hexed):
    return bytes.fromhex(hexed).decode("utf-16-be", "surrogatepass")
env = 0
for line in open(sys.argv[1], encoding="ascii"):
    key, _, value = line.rstrip("\n").partition(" ")
    if key == "cmdline":
        print("application command line:", text(value))
    elif key == "arg":
        print("  argument:", repr(text(value)))
    elif key == "cwd":
        print("working directory:", text(value))
    elif key == "env":
        env += 1
    elif key in ("stdin", "stdout", "stderr"):
        print(f"{key}: {value}")
print("environment variables passed:", env)
PY

echo; echo "== quorvel_launcher.exe -h"
status=0; launcher -h || status=$?; echo "exit status: $status"
echo; echo "== quorvel_launcher.exe -verbose"
status=0; launcher -verbose || status=$?; echo "exit status: $status"
echo; echo "== quorvel_launcher.exe -repo= (quorvel.exe removed)"
rm "$install/quorvel.exe"
status=0; launcher -repo= || status=$?; echo "exit status: $status"
