#!/usr/bin/env bash
# Runs the commands of docs/first-release.md (every ```sh block, in the page's order) in one bash
# shell, in a copy of the source tree without its build folders, so that the page cannot drift
# from what works: a command that fails, or a check of the page's own that does not hold, fails
# the test. Whatever the page started is stopped at the end, also after a failure.
#   first-release_test.sh SOURCE_DIR
set -uo pipefail
src=$1
page=$src/docs/first-release.md
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-first-release.XXXXXX")
copy=$work/quorvel_launcher
cleanup() {
  if [ -d "$copy/build/trial/server" ]; then
    python3 "$copy/testing/release_server.py" stop --state-dir "$copy/build/trial/server"
  fi
  if [ -d "$copy/build/trial/wineprefix" ]; then
    "$copy/scripts/wine-prefix.sh" stop "$copy/build/trial/wineprefix"
  fi
  rm -rf "$work"
}
trap cleanup EXIT

awk '/^```sh$/ { inside = 1; next } /^```/ { inside = 0 } inside' "$page" >"$work/commands.sh"
blocks=$(grep -c '^```sh$' "$page")
echo "$blocks command blocks, $(wc -l <"$work/commands.sh") lines"
[ "$blocks" -ge 10 ] || { echo "FAIL: the page has $blocks command blocks" >&2; exit 1; }

mkdir "$copy"
tar -C "$src" --exclude=./build --exclude=./.git -cf - . | tar -C "$copy" -xf - || exit 1
cd "$copy" || exit 1
# The page's shell, as a user's would be: no proxy and no Wine prefix of the caller's. The build
# takes four jobs unless told otherwise (the machine is shared with other tests).
env -u HTTPS_PROXY -u https_proxy -u NO_PROXY -u no_proxy -u WINEPREFIX \
  CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-4}" \
  bash -euo pipefail -x "$work/commands.sh"
status=$?
[ "$status" -eq 0 ] && echo "all commands of the page ran" || echo "FAIL: status $status" >&2
exit "$status"
