#!/bin/sh
# Times ExtractZip (host build) against Info-ZIP's unzip and libarchive's bsdtar on two archives:
# a few large compressible files (~300 MiB unpacked) and ~20,000 small files; prints the wall
# times and ratios (hyperfine), ExtractZip's ratio to bsdtar against its aim (<= 0.95 for the
# large files, <= 0.7 for the small ones), and the peak RSS of ExtractZip on a tiny, a small and a
# large archive (it should not grow with the archive).
#   bench/extract.sh [BUILD_DIR] [WORK_DIR]
# BUILD_DIR (default build/host) is configured with the host preset if needed.
# ROUNDS (4) times RUNS_LARGE (3) / RUNS_SMALL (5) runs of each tool per archive. PIN=N runs every
# tool on CPU N (taskset), which takes the scheduler's moves out of a comparison on a busy machine.
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build/host}
case $build in /*) ;; *) build=$PWD/$build ;; esac  # the runs happen in WORK_DIR
work=${2:-/tmp/quorvel-extract-bench}
rounds=${ROUNDS:-4}
runs_large=${RUNS_LARGE:-3}
runs_small=${RUNS_SMALL:-5}
pin=${PIN:+taskset -c $PIN }

if [ ! -f "$build/build.ninja" ]; then
  cmake --preset host -B "$build" -DQUORVEL_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target quorvel_extract_zip >/dev/null
tool=$build/bin/quorvel_extract_zip

mkdir -p "$work"
cd "$work"

# Test data, made once: deterministic pseudo-text that deflates about 3:1.
if [ ! -f large.zip ] || [ ! -f small.zip ] || [ ! -f tiny.zip ]; then
  rm -rf data-large data-small data-tiny large.zip small.zip tiny.zip
  python3 - <<'PY'
import os, random
rng = random.Random(20261220)
words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
         for _ in range(4000)]
def text(n):
    out, size = [], 0
    while size < n:
        line = " ".join(rng.choice(words) for _ in range(rng.randint(4, 14))) + "\n"
        out.append(line)
        size += len(line)
    return "".join(out)[:n].encode()
block = text(8 << 20)
os.makedirs("data-large", exist_ok=True)
for i in range(3):
    with open(f"data-large/part{i}.dat", "wb") as f:
        for j in range(100 // 8 + 1):
            chunk = block if j < 12 else block[: (100 << 20) - 12 * len(block)]
            f.write(chunk[j * 4096 + i:] + chunk[: j * 4096 + i])
for d in range(200):
    path = f"data-small/dir{d:03}"
    os.makedirs(path, exist_ok=True)
    for k in range(100):
        with open(f"{path}/file{k:03}.txt", "wb") as f:
            f.write(text(rng.randint(100, 4096)))
os.makedirs("data-tiny", exist_ok=True)
with open("data-tiny/one.txt", "wb") as f:
    f.write(text(4096))
PY
  (cd data-large && zip -q -r ../large.zip .)
  (cd data-small && zip -q -r ../small.zip .)
  (cd data-tiny && zip -q -r ../tiny.zip .)
fi
# The small files again, each entry in another folder than the one before it.
if [ ! -f mixed.zip ]; then
  (cd data-small && for k in $(seq -f %03g 0 99); do printf 'dir%03d/file'"$k"'.txt\n' $(seq 0 199); done |
    zip -q ../mixed.zip -@)
fi

echo "archives:"
for a in large small tiny; do
  printf '  %s.zip: %s bytes, unpacked %s\n' "$a" "$(stat -c %s $a.zip)" "$(du -sh --apparent-size data-$a | cut -f1)"
done
printf '  mixed.zip: %s bytes, the files of small.zip in alternating folders\n' "$(stat -c %s mixed.zip)"

# Each benchmark runs in rounds that alternate the three tools, so that a change of load on the
# machine is spread over all of them; the statistics are over all runs of all rounds.
bench() {
  name=$1
  runs=$2
  aim=$3
  out=$work/out-$name
  rm -f "$work/$name".round-*.json
  for round in $(seq "$rounds"); do
    hyperfine --warmup 1 --runs "$runs" --export-json "$work/$name.round-$round.json" \
      --prepare "rm -rf $out && mkdir -p $out" \
      -n ExtractZip "$pin$tool $work/$name.zip $out" \
      -n "unzip -o -q" "${pin}unzip -o -q $work/$name.zip -d $out" \
      -n "bsdtar -xf" "${pin}bsdtar -xf $work/$name.zip -C $out" >/dev/null
  done
  python3 - "$aim" "$work/$name".round-*.json <<'PY'
import json, statistics, sys
times, user, system = {}, {}, {}
aim = float(sys.argv[1])
for path in sys.argv[2:]:
    for r in json.load(open(path))["results"]:
        times.setdefault(r["command"], []).extend(r["times"])
        user.setdefault(r["command"], []).extend(r["user"] if isinstance(r["user"], list) else [r["user"]])
        system.setdefault(r["command"], []).extend(r["system"] if isinstance(r["system"], list) else [r["system"]])
mean = {c: statistics.mean(t) for c, t in times.items()}
ours = mean["ExtractZip"]
for c, t in times.items():
    print(f"  {c:12} mean {mean[c]*1000:8.1f} ms  median {statistics.median(t)*1000:8.1f} ms  "
          f"best {min(t)*1000:8.1f} ms  "
          f"(stddev {statistics.stdev(t)*1000:6.1f}, {len(t)} runs; user {statistics.mean(user[c])*1000:7.1f}, "
          f"system {statistics.mean(system[c])*1000:7.1f})  ratio to ExtractZip {mean[c]/ours:5.2f}")
ratio = ours / mean["bsdtar -xf"]
print(f"  ExtractZip / bsdtar = {ratio:.3f} ({'meets' if ratio <= aim else 'misses'} the aim <= {aim})")
PY
}

echo; echo "== large files (~300 MiB unpacked)"; bench large "$runs_large" 0.95
echo; echo "== ~20,000 small files"; bench small "$runs_small" 0.7
echo; echo "== the same in alternating folders"; bench mixed "$runs_small" 0.7

echo; echo "== peak RSS of ExtractZip"
for a in tiny small large; do
  out=$work/out-rss-$a
  rm -rf "$out" && mkdir -p "$out"
  rss=$(/usr/bin/time -v "$tool" "$work/$a.zip" "$out" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {print $2}')
  echo "  $a.zip: $rss KiB"
  rm -rf "$out"
done
