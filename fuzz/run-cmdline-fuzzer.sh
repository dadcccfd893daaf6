#!/usr/bin/env bash
# run-cmdline-fuzzer.sh [SECONDS] [BUILD_DIR]: builds the command line's libFuzzer targets with the
# fuzz preset and runs each for half of SECONDS (default 60). The quoting fuzzer (cmdline_fuzz)
# joins words into one command line and splits it again; a difference aborts. Its corpus is
# seeded with words that the quoting rules treat specially (blanks, quotes, runs of backslashes,
# non-ASCII text, an unpaired surrogate). The option fuzzer (flags_fuzz) reads raw command lines
# (quotes unbalanced or not) as the launcher does, through the split to its option parser, seeded
# from fuzz/corpus/flags. Findings (crash-*, leak-*, timeout-*, oom-*) land in
# BUILD_DIR/cmdline-findings; the script fails when there are any. Whole logs: BUILD_DIR/logs.
set -euo pipefail
cd "$(dirname "$0")/.."
. fuzz/lib-fuzz.sh
fuzz_build cmdline_fuzz flags_fuzz
fuzz_dirs flags
fuzz_seeds fuzz/corpus/flags
lines=$corpus
fuzz_dirs cmdline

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

fuzz_share 2
fuzz_all "$findings" "cmdline_fuzz:$corpus" "flags_fuzz:$lines"
