#!/usr/bin/env bash
# run-zip-fuzzers.sh [SECONDS] [BUILD_DIR]: builds the ZIP reader's and the extraction
# containment rule's libFuzzer targets with the fuzz preset and runs each for SECONDS (default 60).
# The reader's corpus is seeded with archives of Info-ZIP's zip and Python's zipfile (stored,
# deflated, data descriptors, ZIP64, comments). Findings (crash-*, leak-*, timeout-*, oom-*) land
# in BUILD_DIR/zip-findings; the script fails when there are any.
# The fuzz preset builds with clang 19, the Debian clang whose library support covers std::expected.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=$(realpath -m "${2:-build/fuzz}")  # absolute: the seeds are written from another directory
. fuzz/lib-fuzz.sh
# An undefined-behaviour report ends the run as a crash, so that it lands in the findings.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
fuzz_build zip_fuzz containment_fuzz

findings=$build/zip-findings
mkdir -p "$findings"

# Seeds for the reader.
corpus=$build/zip-corpus
mkdir -p "$corpus"
seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
(
  cd "$seeds"
  mkdir -p tree/sub
  printf 'hello, world\n' >tree/a.txt
  seq 1 2000 >tree/sub/numbers.txt
  : >tree/empty
  ln -s a.txt tree/link
  zip -q -r -y "$corpus/deflated.zip" tree
  zip -q -r -0 "$corpus/stored.zip" tree
  zip -q -r -fz "$corpus/zip64.zip" tree
  zip -q - - <tree/sub/numbers.txt | cat >"$corpus/descriptor.zip"
  zip -q -z "$corpus/comment.zip" tree/a.txt <<<'an archive comment'
  python3 - "$corpus" <<'PY'
import sys, zipfile
class Pipe:  # no seek: zipfile writes data descriptors
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()
with open(sys.argv[1] + "/python-zip64-descriptor.zip", "wb") as out:
    with zipfile.ZipFile(Pipe(out), "w", zipfile.ZIP_DEFLATED) as z:
        with z.open("x/y.txt", "w", force_zip64=True) as e:
            e.write(b"zip64 " * 100)
        z.writestr("dir/", b"")
with zipfile.ZipFile(sys.argv[1] + "/python-empty.zip", "w"):
    pass
PY
)

# Seeds for the containment rule: a base selector, a tail length, then the entry name.
ccorpus=$build/containment-corpus
mkdir -p "$ccorpus"
i=0
for name in 'bin/tool.dll' '../beta/x.txt' '../Beta/x' '//srv/share/x' 'C:/Windows/x' 'a/../..' \
            '\\?\C:\x' '..\..\x' '.' '' 'x. /CON/..'; do
  printf '\000\000%s' "$name" >"$ccorpus/seed-$i"
  printf '\003\002/x%s' "$name" >"$ccorpus/seed-share-$i"
  i=$((i + 1))
done

run() {
  fuzz_run "$1" "$2" "$findings" -max_len=65536 2>&1 |
    grep -E '^(#[0-9]+.*(DONE|pulse)|stat::number_of_executed_units|stat::peak_rss_mb|==.*ERROR|SUMMARY)' |
    tail -n 5 || true
}
echo "== zip_fuzz (${seconds}s)"
run zip_fuzz "$corpus"
echo "== containment_fuzz (${seconds}s)"
run containment_fuzz "$ccorpus"

fuzz_check "$findings"
echo "no findings"
