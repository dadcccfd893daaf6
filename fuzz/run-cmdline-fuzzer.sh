#!/usr/bin/env bash
# run-cmdline-fuzzer.sh [SECONDS] [BUILD_DIR]: builds the command-line quoting fuzzer with the fuzz
# preset and runs it for SECONDS (default 60) on a corpus seeded with words that the quoting rules
# treat specially (blanks, quotes, runs of backslashes, non-ASCII text, an unpaired surrogate).
# The target joins the words into one command line and splits it again; a difference aborts.
# Findings (crash-*, leak-*, timeout-*, oom-*) land in BUILD_DIR/cmdline-findings; the script
# fails when there are any.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=$(realpath -m "${2:-build/fuzz}")
. fuzz/lib-fuzz.sh
fuzz_build cmdline_fuzz

corpus=$build/cmdline-corpus
findings=$build/cmdline-findings
mkdir -p "$corpus"
# Words as UTF-16LE, separated by a NUL unit.
python3 - "$corpus" <<'PY'
import sys
seeds = {
    "plain": ["quorvel.exe", "-repo", "a/b"],
    "blanks": ["C:\\Program Files\\q.exe", "two words", "", "\t"],
    "quotes": ['say "hi"', '"', '""', 'a\\"b'],
    "backslashes": ["dir\\", "dir\\\\", "\\\\server\\share\\", "\\\"\\\\\""],
    "unicode": ["\u00e9t\u00e9", "\u65e5\u672c", "\U0001F600", "\u3000"],
}
for name, words in seeds.items():
    with open(f"{sys.argv[1]}/{name}", "wb") as out:
        out.write("\0".join(words).encode("utf-16-le"))
with open(f"{sys.argv[1]}/surrogate", "wb") as out:
    out.write(b"a\x00\x00\xd8b\x00")  # one word: "a", a lone high surrogate, "b"
PY

status=0
fuzz_run cmdline_fuzz "$corpus" "$findings" || status=$?
fuzz_check "$findings"
exit "$status"
