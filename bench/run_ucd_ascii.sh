#!/usr/bin/env bash
# Whole-run benchmark of the lumo_filter binary on a UCD ASCII tetrahedral
# mesh (one step, a node and a cell component; written by bench_ucd_ascii
# --write) against the I/O floor, for several thread counts. Each round runs
# the converter, then the floor in the same loop: `cat` of the input to
# /dev/null and one `dd` of as many bytes as the converter wrote, into the
# output folder (warm page cache: the input is read once beforehand).
# The parse speed itself (MB/s of the reader alone) is bench_ucd_ascii's.
#
# Usage: bash bench/run_ucd_ascii.sh [WORKDIR]
# Environment: SIZES (cubes per edge, six tetrahedra each, default "55",
# about 1M cells), LAYERS (default "3"), LAYOUTS (default "0 2"),
# THREADS (default "1 2 4 8 15"), ROUNDS (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-/tmp/lumo_bench}
sizes=${SIZES:-55}
layers=${LAYERS:-3}
layouts=${LAYOUTS:-0 2}
threads=${THREADS:-1 2 4 8 15}
rounds=${ROUNDS:-3}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target lumo_filter bench_ucd_ascii >/dev/null
mkdir -p "$work"
export FILTER_LOGFILE=$work/bench_ucd_ascii.log FILTER_ERRFILE=$work/bench_ucd_ascii.err
source bench/floor.sh
for n in $sizes; do
  in=$work/in_tets_$n
  if [ ! -f "$in/tets.inp" ]; then
    mkdir -p "$in"
    build/bench_ucd_ascii --write "$in/tets.inp" "$n" >/dev/null
  fi
  mb=$(( $(stat -c %s "$in/tets.inp") / 1000000 ))
  cat "$in/tets.inp" >/dev/null  # warm the page cache
  for layer in $layers; do
    for ft in $layouts; do
      out=$work/out_ucd_ascii
      cat >"$work/ucd_ascii.param" <<P
in_dir=$in
ucd_inp=tets.inp
start_step=1
end_step=1
n_layer=$layer
out_dir=$out
out_prefix=t
file_type=$ft
P
      for t in $threads; do
        summary=$(run_rounds "$rounds" "$t" "$work/ucd_ascii.param" "$out" "$work/ucd_ascii.stderr" "$in/tets.inp")
        echo "UCD ASCII ${mb} MB (n=$n), n_layer=$layer, file_type=$ft, threads=$t: $summary"
      done
    done
  done
done
rm -rf "$work/out_ucd_ascii" "$FILTER_LOGFILE.0000" "$FILTER_ERRFILE.0000" "$work/ucd_ascii.stderr" "$work/ucd_ascii.param"
