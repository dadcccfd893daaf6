#!/bin/sh
# Times ExtractZip (host build) against libarchive's bsdtar (and Info-ZIP's unzip, for reference)
# on three large compressible files (~300 MiB unpacked), ~20,000 small files (also in alternating
# folders), and one file of 1000 MiB; prints per archive the median of the per-round ratios
# ExtractZip / bsdtar beside its aim (<= 0.6, <= 0.4, <= 1.0), and the peak RSS of each tool on
# each archive beside ExtractZip's aim (< 16 MiB).
#   bench/extract.sh [BUILD_DIR] [WORK_DIR]
# BUILD_DIR (default build/host) is configured with the host preset if needed.
# ROUNDS (5) rounds, each running every tool RUNS (2) times per archive, the tools alternating and
# each round starting with another tool, so that a change of load on the machine falls on all of
# them. CPUS (0-3) is the set of processors every tool runs on (taskset): four cores, whatever
# else the machine is doing. ARCHIVES picks some of "large small mixed huge" (all by default).
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build/host}
case $build in /*) ;; *) build=$PWD/$build ;; esac  # the runs happen in WORK_DIR
work=${2:-/tmp/quorvel-extract-bench}
rounds=${ROUNDS:-5}
runs=${RUNS:-2}
cpus=${CPUS:-0-3}
archives=${ARCHIVES:-large small mixed huge}
pin="taskset -c $cpus"

for t in hyperfine bsdtar unzip zip taskset python3 /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "extract.sh: $t is missing" >&2; exit 1; }
done
if [ ! -f "$build/build.ninja" ]; then
  cmake --preset host -B "$build" -DQUORVEL_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target quorvel_extract_zip >/dev/null
tool=$build/bin/quorvel_extract_zip

mkdir -p "$work"
cd "$work"

# Test data, made once: deterministic pseudo-text that deflates about 3:1.
if [ ! -f large.zip ] || [ ! -f small.zip ] || [ ! -f huge.zip ]; then
  rm -rf data-large data-small data-huge large.zip small.zip huge.zip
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
def big(path, mib, seed):
    with open(path, "wb") as f:
        left, j = mib << 20, 0
        while left > 0:
            chunk = block[j * 4096 + seed:] + block[: j * 4096 + seed]
            f.write(chunk[:left])
            left -= min(left, len(chunk))
            j += 1
os.makedirs("data-large", exist_ok=True)
for i in range(3):
    big(f"data-large/part{i}.dat", 100, i)
os.makedirs("data-huge", exist_ok=True)
big("data-huge/one.dat", 1000, 7)
for d in range(200):
    path = f"data-small/dir{d:03}"
    os.makedirs(path, exist_ok=True)
    for k in range(100):
        with open(f"{path}/file{k:03}.txt", "wb") as f:
            f.write(text(rng.randint(100, 4096)))
PY
  for a in large small huge; do (cd data-$a && zip -q -r ../$a.zip .); done
fi

# The small files again, each entry in another folder than the one before it.
if [ ! -f mixed.zip ]; then
  (cd data-small && for k in $(seq -f %03g 0 99); do printf 'dir%03d/file'"$k"'.txt\n' $(seq 0 199); done |
    zip -q ../mixed.zip -@)
fi

echo "archives:"
for a in large small huge; do
  printf '  %s.zip: %s bytes, unpacked %s\n' "$a" "$(stat -c %s $a.zip)" "$(du -sh --apparent-size data-$a | cut -f1)"
done
printf '  mixed.zip: %s bytes, the files of small.zip in alternating folders\n' "$(stat -c %s mixed.zip)"
echo "processors $cpus of $(nproc); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

bench() {
  name=$1
  aim=$2
  out=$work/out-$name
  rm -f "$work/$name".round-*.json
  ours="$pin $tool $work/$name.zip $out"
  theirs="$pin bsdtar -xf $work/$name.zip -C $out"
  info="$pin unzip -o -q $work/$name.zip -d $out"
  for round in $(seq "$rounds"); do
    # Each round starts with another tool: the first of a round can run slower, and that must
    # not fall on one of them.
    case $((round % 3)) in
    0) set -- -n ExtractZip "$ours" -n bsdtar "$theirs" -n unzip "$info" ;;
    1) set -- -n bsdtar "$theirs" -n unzip "$info" -n ExtractZip "$ours" ;;
    *) set -- -n unzip "$info" -n ExtractZip "$ours" -n bsdtar "$theirs" ;;
    esac
    hyperfine --warmup 1 --runs "$runs" --export-json "$work/$name.round-$round.json" \
      --prepare "rm -rf $out && mkdir -p $out" "$@" >/dev/null
  done
  rm -rf "$out"
  python3 - "$aim" "$work/$name".round-*.json <<'PY'
import json, statistics, sys
aim = float(sys.argv[1])
rounds = [{r["command"]: r["times"] for r in json.load(open(p))["results"]} for p in sys.argv[2:]]
times = {c: [t for r in rounds for t in r[c]] for c in rounds[0]}
def spread(t):
    return statistics.stdev(t) if len(t) > 1 else 0.0
for c, t in times.items():
    print(f"  {c:10} median {statistics.median(t)*1000:8.1f} ms  best {min(t)*1000:8.1f} ms  "
          f"(stddev {spread(t)*1000:6.1f}, {len(t)} runs)")
ratios = [statistics.median(r["ExtractZip"]) / statistics.median(r["bsdtar"]) for r in rounds]
ratio = statistics.median(ratios)
print(f"  ExtractZip / bsdtar = {ratio:.3f}, median of {len(ratios)} rounds "
      f"(from {min(ratios):.3f} to {max(ratios):.3f}): "
      f"{'meets' if ratio <= aim else 'misses'} the aim <= {aim}")
PY
}

for a in $archives; do
  case $a in
  large) echo; echo "== three large files (300 MiB unpacked)"; bench large 0.6 ;;
  small) echo; echo "== 20,000 small files"; bench small 0.4 ;;
  mixed) echo; echo "== the same in alternating folders"; bench mixed 0.4 ;;
  huge) echo; echo "== one file of 1000 MiB"; bench huge 1.0 ;;
  esac
done

echo; echo "== peak RSS (aim for ExtractZip: below 16 MiB)"
for a in $archives; do
  out=$work/out-rss-$a
  line="  $a.zip:"
  for t in ExtractZip bsdtar; do
    rm -rf "$out" && mkdir -p "$out"
    if [ $t = ExtractZip ]; then set -- "$tool" "$work/$a.zip" "$out"; else set -- bsdtar -xf "$work/$a.zip" -C "$out"; fi
    kib=$(/usr/bin/time -f %M $pin "$@" 2>&1 >/dev/null | tail -n 1)
    line="$line $t $(awk -v k="$kib" 'BEGIN { printf "%.1f", k / 1024 }') MiB"
  done
  echo "$line"
  rm -rf "$out"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
