#!/usr/bin/env bash
# PLOT3D multi-block benchmark: BLOCKS blocks of EDGE^3 nodes (default 3 of
# 69^3, about 1 million nodes), solution values of 2 steps, converted at
# n_layer LAYER (default 3) in layout 0, against both floors of
# bench/floor.sh (run_rounds: the run's system CPU and peak memory, `cat` +
# one `dd`, and the parallel floor of bench/files_floor).
#
# Usage: bash bench/run_plot3d.sh [WORKDIR]
# Environment: BLOCKS, EDGE, LAYER, ROUNDS (default 5), THREADS (LUMO_THREADS
# of the runs, default all cores), STRACE=1 counts the openat calls of one run (needs strace).
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-/tmp/lumo_bench_plot3d_mb}
blocks=${BLOCKS:-3}
edge=${EDGE:-69}
layer=${LAYER:-3}
rounds=${ROUNDS:-5}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" >/dev/null
if [ ! -f "$work/in/p3d.cfg" ] || [ "$(cat "$work/shape" 2>/dev/null)" != "$blocks $edge $layer" ]; then
  build/bench_plot3d "$work" "$layer" "$blocks" "$edge" >/dev/null
  echo "$blocks $edge $layer" >"$work/shape"
fi
cat "$work"/in/* >/dev/null  # warm the page cache
export FILTER_LOGFILE=$work/mb_run FILTER_ERRFILE=$work/mb_err
source bench/floor.sh
filter=$PWD/build/lumo_filter
summary=$(run_rounds "$rounds" "${THREADS:-$(nproc)}" "$work/param.txt" "$work/out" "$work/stderr" "$work"/in/*)
mkdir -p "$work/out"  # the floor removed it; one more run counts the files
build/lumo_filter --threads "${THREADS:-$(nproc)}" "$work/param.txt" >/dev/null 2>"$work/stderr"
files=$(find "$work/out" -type f | wc -l)
echo "PLOT3D $blocks blocks of ${edge}^3, 2 steps, n_layer $layer, ${THREADS:-$(nproc)} threads: $files files: $summary"
if [ -n "${STRACE:-}" ] && command -v strace >/dev/null 2>&1; then
  rm -rf "$work/out" && mkdir -p "$work/out"
  strace -f -c -e trace=openat -o "$work/strace.txt" "$filter" "$work/param.txt" >/dev/null 2>"$work/stderr"
  echo "  openat calls: $(awk '$NF == "openat" {print $4}' "$work/strace.txt")"
fi
