#!/usr/bin/env bash
# Whole-run benchmark of the lumo_filter binary on a binary STL surface of
# FACETS small triangles scattered through the unit cube (written here by
# python3), against the I/O floor, for several thread counts and depths.
# Each round runs the converter, then the floor in the same loop: `cat` of
# the input to /dev/null and one `dd` of as many bytes as the converter
# wrote, into the output folder (warm page cache: the input is read once
# beforehand). The reader alone is timed by bench_ucd_ascii.
#
# Usage: bash bench/run_stl.sh [WORKDIR]
# Environment: FACETS (default 1000000), LAYERS (n_layer, default "0 3"),
# LAYOUTS (default "0 2"), THREADS (default "1 2 4 8 15"), ROUNDS (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-/tmp/lumo_bench}
facets=${FACETS:-1000000}
layers=${LAYERS:-0 3}
layouts=${LAYOUTS:-0 2}
threads=${THREADS:-1 2 4 8 15}
rounds=${ROUNDS:-3}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target lumo_filter >/dev/null
mkdir -p "$work"
export FILTER_LOGFILE=$work/bench_stl.log FILTER_ERRFILE=$work/bench_stl.err
source bench/floor.sh
in=$work/in_stl_$facets
if [ ! -f "$in/surface.stl" ]; then
  mkdir -p "$in"
  python3 - "$in/surface.stl" "$facets" <<'PY'
import random, struct, sys
path, n = sys.argv[1], int(sys.argv[2])
rnd = random.Random(1)
with open(path, "wb") as f:
    f.write(b"lumo_filter benchmark surface".ljust(80, b" "))
    f.write(struct.pack("<I", n))
    rec = struct.Struct("<12fH")
    d = 0.01
    for _ in range(n):
        x, y, z = rnd.random(), rnd.random(), rnd.random()
        f.write(rec.pack(0, 0, 1, x, y, z, x + d, y, z, x, y + d, z, 0))
PY
fi
mb=$(( $(stat -c %s "$in/surface.stl") / 1000000 ))
cat "$in/surface.stl" >/dev/null  # warm the page cache
for layer in $layers; do
  for ft in $layouts; do
    out=$work/out_stl
    cat >"$work/stl.param" <<P
in_dir=$in
stl_bin_file=surface.stl
n_layer=$layer
out_dir=$out
out_prefix=s
file_type=$ft
P
    for t in $threads; do
      summary=$(run_rounds "$rounds" "$t" "$work/stl.param" "$out" "$work/stl.stderr" "$in/surface.stl")
      echo "STL binary ${mb} MB ($facets facets), n_layer=$layer, file_type=$ft, threads=$t: $summary"
    done
  done
done
rm -rf "$work/out_stl" "$FILTER_LOGFILE.0000" "$FILTER_ERRFILE.0000" "$work/stl.stderr" "$work/stl.param"
