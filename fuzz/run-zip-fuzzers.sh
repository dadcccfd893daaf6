#!/usr/bin/env bash
# run-zip-fuzzers.sh [SECONDS] [BUILD_DIR]: builds the ZIP reader's and the extraction's libFuzzer
# targets with the fuzz preset and runs each for a quarter of SECONDS (default 60): the reader in
# memory (zip_fuzz: two piece sizes must agree), the reader through a file against the reader in
# memory (zip_file_fuzz), the extraction containment rule (containment_fuzz) and the extraction
# itself into a scratch folder (extract_fuzz: nothing outside it, every file as the reader reads
# it). The readers' corpus is seeded with archives of Info-ZIP's zip and Python's zipfile
# (stored, deflated, data descriptors, ZIP64, comments); the extraction's with the same archives
# and with entry lists (duplicates, file/folder clashes, MS-DOS attributes, links, escapes).
# Findings (crash-*, leak-*, timeout-*, oom-*) land in BUILD_DIR/zip-findings; the script fails
# when there are any. Whole logs: BUILD_DIR/logs.
# The fuzz preset builds with clang 19, the Debian clang whose library support covers std::expected.
set -euo pipefail
cd "$(dirname "$0")/.."
. fuzz/lib-fuzz.sh
fuzz_build zip_fuzz zip_file_fuzz containment_fuzz extract_fuzz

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

# Seeds for the extraction: the reader's archives after a 'P', and entry lists (fuzz/zip_entries.h:
# kind, name length, name, data length, data).
ecorpus=$build/extract-corpus
mkdir -p "$ecorpus"
for archive in "$corpus"/*.zip; do
  { printf 'P'; cat "$archive"; } >"$ecorpus/archive-$(basename "$archive")"
done
python3 - "$ecorpus" <<'PY'
import sys
def entry(kind, name, data=b""):
    name = name.encode()
    return bytes([kind, len(name)]) + name + bytes([len(data)]) + data
seeds = {
    "release": entry(4, "quorvel.exe", b"MZ" + b"\0" * 60) + entry(0, "README.txt", b"read me\n")
               + entry(1, "lang/") + entry(4, "lang/de.txt", b"Hallo"),
    "duplicate": entry(0, "a.txt", b"first") + entry(4, "a.txt", b"second"),
    "file-then-folder": entry(0, "x", b"file") + entry(0, "x/y", b"below a file"),
    "folder-then-file": entry(1, "d/") + entry(0, "d", b"over a folder"),
    "msdos": entry(2 | (0x10 << 2), "dir-by-attribute", b"") + entry(2 | (0x01 << 2), "read-only.txt", b"ro"),
    "link": entry(3, "link", b"../../outside") + entry(0, "link/x", b"through the link"),
    "escapes": entry(0, "../outside.txt", b"x") + entry(0, "a\\..\\..\\b", b"x"),
    "archive-name": entry(0, "sub/../release.zip", b"overwrite the archive"),
    "backslashes": entry(0, "bin\\tool.dll", b"tool") + entry(1, "bin\\"),
}
for name, data in seeds.items():
    open(f"{sys.argv[1]}/{name}", "wb").write(data)
PY

fuzz_share 4
fuzz_options=-max_len=65536
fuzz_all "$findings" "zip_fuzz:$corpus" "zip_file_fuzz:$corpus" "containment_fuzz:$ccorpus" \
  "extract_fuzz:$ecorpus"
