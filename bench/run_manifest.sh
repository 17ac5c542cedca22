#!/usr/bin/env bash
# What the manifest and the output checksums cost: the UCD binary conversion
# of bench/run.sh (hexahedral mesh, 3 steps, a scalar and a 3-vector) run by
# this build's lumo_filter and by a baseline build without them, one after
# the other in every round (each first in turns), with the I/O floor
# (io_floor) timed in the same loop, on a warm page cache. Prints the wall and CPU (user + system) time
# of each round and the ranges of the ratios to the floor and to the
# baseline; on a loaded machine the CPU ratio is the steadier figure.
# Usage: [FILE_TYPES="0 2"] bash bench/run_manifest.sh BASELINE_BUILD_DIR [WORKDIR] [N] [ROUNDS]
#   BASELINE_BUILD_DIR  a Release build of the sources before the manifest
#                       (e.g. git archive <commit> | tar -x -C /tmp/base, then
#                       cmake -S /tmp/base -B /tmp/base/build ...; its
#                       lumo_filter target)
set -euo pipefail
cd "$(dirname "$0")/.."
base=${1:?usage: bash bench/run_manifest.sh BASELINE_BUILD_DIR [WORKDIR] [N] [ROUNDS]}
work=${2:-/tmp/lumo_bench_manifest}
n=${3:-100}
rounds=${4:-5}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j 6 --target lumo_filter gen_hex_ucd io_floor >/dev/null
mkdir -p "$work"
# Copies, so that a rebuild while the loop runs changes neither side.
cp build/lumo_filter "$work/lumo_filter.new"
cp "$base/lumo_filter" "$work/lumo_filter.base"
export FILTER_LOGFILE=$work/bench.log FILTER_ERRFILE=$work/bench.err
in=$work/in_$n
[ -f "$in/hex_00003.inp" ] || { mkdir -p "$in"; build/gen_hex_ucd "$in" "$n" "$n" "$n" 3 >/dev/null; }
# "wall cpu" seconds of one run.
secs() { /usr/bin/time -f "%e %U %S" -o "$work/time.txt" "$@" >/dev/null; awk '{printf "%s %.2f\n", $1, $2 + $3}' "$work/time.txt"; }
for ft in ${FILE_TYPES:-0 2}; do
  for layer in 3; do
    out=$work/out
    cat > "$work/p.param" <<P
in_dir=$in
in_prefix=hex_
in_suffix=.inp
start_step=1
end_step=3
n_layer=$layer
out_dir=$out
out_prefix=b
file_type=$ft
P
    cat "$in"/hex_0000[123].inp > /dev/null  # warm cache
    rows=""
    for r in $(seq "$rounds"); do
      # Each binary goes first in every other round: the second run of a
      # round meets the write-back of the first one's output.
      if [ $((r % 2)) -eq 1 ]; then
        rm -rf "$out"; mkdir -p "$out"
        o=$(secs "$work/lumo_filter.base" "$work/p.param")
        rm -rf "$out"; mkdir -p "$out"
        w=$(secs "$work/lumo_filter.new" "$work/p.param")
      else
        rm -rf "$out"; mkdir -p "$out"
        w=$(secs "$work/lumo_filter.new" "$work/p.param")
        rm -rf "$out"; mkdir -p "$out"
        o=$(secs "$work/lumo_filter.base" "$work/p.param")
      fi
      bytes=$(du -sb "$out" | cut -f1)
      files=$(ls "$out" | wc -l)
      f=$(secs build/io_floor "$out" "$bytes" "$in"/hex_0000[123].inp)
      rm -f "$out/io_floor.tmp"
      echo "n=$n file_type=$ft n_layer=$layer round $r: baseline $o, with manifest $w, floor $f (wall, cpu s; $files files, $bytes bytes)"
      rows+="$o $w $f;"
    done
    python3 - "$rows" <<'PY'
import sys
rows = [[float(x) for x in r.split()] for r in sys.argv[1].split(";") if r.strip()]
def rng(xs):
    xs = sorted(xs)
    return "min %.3f, median %.3f, max %.3f" % (xs[0], xs[len(xs) // 2], xs[-1])
print("  wall with manifest / baseline: " + rng([r[2] / r[0] for r in rows]))
print("  cpu  with manifest / baseline: " + rng([r[3] / r[1] for r in rows]))
print("  wall baseline / floor: " + rng([r[0] / r[4] for r in rows]) + "; with manifest / floor: " + rng([r[2] / r[4] for r in rows]))
PY
  done
done
rm -rf "$work/out"
