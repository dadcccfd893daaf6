#!/usr/bin/env bash
# Demo: builds the Windows launcher and starts the local HTTPS release server with a release newer
# than the launcher's label. In a temporary install directory holding the launcher and an "old"
# quorvel.exe, it runs the launcher under Wine: the launcher finds the release, installs its
# quorvel.exe and starts it. It shows the log, the files left behind and what the new application
# wrote. Then the server serves the launcher's own label, and the next start updates nothing.
# Then a launcher built with release keys (the test build with the two keys that configure made
# in the build tree): a release signed with openssl installs, a tampered archive under the same
# signature is refused and the installed application starts unchanged.
# Last, what the application receives from the launcher (the recorder test program as
# quorvel.exe), a help request, an option error and a missing quorvel.exe.
# BUILD_DIR=DIR builds and runs in DIR instead of build/windows.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

build=${BUILD_DIR:-build/windows}
cmake --preset windows -B "$build" >/dev/null
cmake --build "$build" --target quorvel_launcher quorvel_launcher_test_keys quorvel_recorder \
  quorvel_stand_in_old quorvel_stand_in_new quorvel_trust_ca >/dev/null
bin=$build/bin
prefix=$(realpath -m "$build/wineprefix")  # wine wants an absolute WINEPREFIX
label=$(sed -n 's/^QUORVEL_VERSION:STRING=//p' "$build/CMakeCache.txt")
scripts/wine-prefix.sh start "$prefix"
work=$(mktemp -d /tmp/quorvel-demo.XXXXXX)
server="$work/server"
cleanup() {
  python3 testing/release_server.py stop --state-dir "$server" >/dev/null 2>&1 || true
  scripts/wine-prefix.sh stop "$prefix"
  rm -rf "$work"
}
trap cleanup EXIT
# Wine shows the Unix root as drive Z:.
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
run() { cmake/wine-run.sh "$prefix" "$@"; }

# The release server (a throwaway CA, HTTPS on 127.0.0.1), trusted by the Wine prefix.
python3 testing/release_server.py start --state-dir "$server" --files "$work/files" --lifetime 600 >/dev/null
port=$(sed -n 's/^HTTPS_PORT=//p' "$server/endpoints.env")
run "$bin/quorvel_trust_ca.exe" "$(winpath "$server/ca.pem")" >/dev/null
base=https://localhost:$port

# The release: a ZIP with the "new" application and a file beside it.
mkdir -p "$work/pkg" "$work/files/repos/demo"
cp "$bin/quorvel_stand_in_new.exe" "$work/pkg/quorvel.exe"
echo "Release notes of v0.2.0" >"$work/pkg/NOTES.txt"
(cd "$work/pkg" && zip -q "$work/files/quorvel-windows.zip" quorvel.exe NOTES.txt)
serve() {
  printf '{"tag_name":"%s","name":"demo","assets":[{"name":"quorvel-windows.zip","browser_download_url":"{{BASE}}/demo/quorvel/releases/download/%s/quorvel-windows.zip"}]}\n' \
    "$1" "$1" >"$work/files/repos/demo/quorvel.json"
}

install="$work/install dir"
mkdir -p "$install"
cp "$bin/quorvel_launcher.exe" "$install/"
cp "$bin/quorvel_stand_in_old.exe" "$install/quorvel.exe"
launcher() { run "$install/quorvel_launcher.exe" "$@"; }
started() {  # waits for the stand-in's start file (the launcher does not wait for the app)
  for _ in $(seq 100); do [ -e "$install/started.txt" ] && break; sleep 0.1; done
  sed 's/^/  /' "$install/started.txt"
  rm "$install/started.txt"
}
files() { (cd "$install" && find . -mindepth 1 ! -name started.txt | sort | sed 's/^/  /'); }

echo "== The launcher is labelled $label; the server's latest release is v0.2.0"
serve v0.2.0
echo "install directory before:"; files
args=(-base-url "$base" -repo demo/quorvel "two words" hello)
echo "\$ quorvel_launcher.exe$(printf ' %q' "${args[@]}")"
status=0; launcher "${args[@]}" || status=$?
echo "launcher exit status: $status"
echo "the application wrote:"; started
echo "install directory after:"; files

echo
echo "== The server now serves the launcher's own label $label: no update"
serve "$label"
status=0; launcher "${args[@]}" || status=$?
echo "launcher exit status: $status (no log line above: nothing was updated)"
echo "the application wrote:"; started

echo
echo "== A launcher built with release keys ($build/signing/key1.pub.pem and key2.pub.pem)"
keyed="$work/keyed install"
mkdir -p "$keyed"
cp "$bin/quorvel_launcher_test_keys.exe" "$keyed/quorvel_launcher.exe"
cp "$bin/quorvel_stand_in_old.exe" "$keyed/quorvel.exe"
keyed_start() {
  status=0; run "$keyed/quorvel_launcher.exe" -base-url "$base" -repo demo/signed || status=$?
  echo "launcher exit status: $status"
  for _ in $(seq 100); do [ -e "$keyed/started.txt" ] && break; sleep 0.1; done
  echo "the application wrote:"; sed 's/^/  /' "$keyed/started.txt"; rm "$keyed/started.txt"
  echo "install directory after:"
  (cd "$keyed" && find . -mindepth 1 ! -name started.txt | sort | sed 's/^/  /')
}
serve_signed() {  # TAG: the archive in files/signed.zip, its signature in files/signed.zip.sig
  digest=$(sha256sum "$work/files/signed.zip" | cut -d' ' -f1)
  printf '{"tag_name":"%s","assets":[{"name":"quorvel-windows.zip","digest":"sha256:%s","browser_download_url":"{{BASE}}/files/signed.zip"},{"name":"quorvel-windows.zip.sig","browser_download_url":"{{BASE}}/files/signed.zip.sig"}]}\n' \
    "$1" "$digest" >"$work/files/repos/demo/signed.json"
}
cp "$work/files/quorvel-windows.zip" "$work/files/signed.zip"
echo "\$ openssl dgst -sha256 -sign key1.pem -out quorvel-windows.zip.sig quorvel-windows.zip"
openssl dgst -sha256 -sign "$build/signing/key1.pem" -out "$work/files/signed.zip.sig" \
  "$work/files/signed.zip"
serve_signed v0.3.0
echo "-- release v0.3.0: the archive, its \"sha256:\" digest and its .sig"
keyed_start

echo "-- release v0.3.1: a changed archive (with its own digest) under v0.3.0's signature"
cp "$bin/quorvel_stand_in_old.exe" "$keyed/quorvel.exe"
echo "a changed file" >"$work/pkg/NOTES.txt"
(cd "$work/pkg" && zip -q "$work/files/signed.zip" quorvel.exe NOTES.txt)
serve_signed v0.3.1
keyed_start

echo
echo "== What the application receives (the recorder test program as quorvel.exe)"
cp "$bin/quorvel_recorder.exe" "$install/quorvel.exe"
export QUORVEL_RECORD
QUORVEL_RECORD=$(winpath "$work/record.txt")
# -repo= turns the update off for this start: no request is sent.
args=(-repo= --asset=x.zip "two words" "" 'quote"and\back\slash' -- -verbose "ünïcödé")
echo "\$ quorvel_launcher.exe$(printf ' %q' "${args[@]}")"
status=0; launcher "${args[@]}" || status=$?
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
