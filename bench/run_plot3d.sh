#!/usr/bin/env bash
# PLOT3D multi-block benchmark: BLOCKS blocks of EDGE^3 nodes (default 3 of
# 69^3, about 1 million nodes), solution values of 2 steps, converted at
# n_layer LAYER (default 3) in layout 0, against the I/O floor. Each round
# runs the converter, then the floor in the same loop: `cat` of every input
# to /dev/null and one `dd` of as many bytes as the converter wrote, into the
# output folder (warm page cache: the inputs are read once beforehand).
#
# Usage: bash bench/run_plot3d.sh [WORKDIR]
# Environment: BLOCKS, EDGE, LAYER, ROUNDS (default 5), THREADS (LUMO_THREADS
# of the runs, default unset), LUMO_FILTER (the binary to time, default the
# build's), STRACE=1 counts the openat calls of one run (needs strace).
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-/tmp/lumo_bench_plot3d_mb}
blocks=${BLOCKS:-3}
edge=${EDGE:-69}
layer=${LAYER:-3}
rounds=${ROUNDS:-5}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" >/dev/null
filter=${LUMO_FILTER:-$PWD/build/lumo_filter}
if [ ! -f "$work/in/p3d.cfg" ] || [ "$(cat "$work/shape" 2>/dev/null)" != "$blocks $edge $layer" ]; then
  build/bench_plot3d "$work" "$layer" "$blocks" "$edge" >/dev/null
  echo "$blocks $edge $layer" >"$work/shape"
fi
cat "$work"/in/* >/dev/null  # warm the page cache
export FILTER_LOGFILE=$work/mb_run FILTER_ERRFILE=$work/mb_err
${THREADS:+export LUMO_THREADS=$THREADS}
now() { date +%s.%N; }
runs=() floors=()
for ((r = 0; r < rounds; r++)); do
  rm -rf "$work/out" "$work"/mb_run.* "$work"/mb_err.*
  mkdir -p "$work/out"
  t0=$(now)
  "$filter" "$work/param.txt" >/dev/null 2>"$work/stderr"
  t1=$(now)
  bytes=$(du -sb "$work/out" | cut -f1)
  t2=$(now)
  cat "$work"/in/* >/dev/null
  dd if=/dev/zero of="$work/out/io_floor.tmp" bs=1M count="$bytes" iflag=count_bytes status=none
  t3=$(now)
  rm -f "$work/out/io_floor.tmp"
  runs+=("$(echo "$t1 - $t0" | bc)") floors+=("$(echo "$t3 - $t2" | bc)")
done
files=$(find "$work/out" -type f | wc -l)
echo "PLOT3D $blocks blocks of ${edge}^3, 2 steps, n_layer $layer: $files files, $bytes bytes"
for ((r = 0; r < rounds; r++)); do
  printf '  round %d: run %.3f s, floor %.3f s, ratio %.1f\n' "$r" "${runs[r]}" "${floors[r]}" \
    "$(echo "${runs[r]} / ${floors[r]}" | bc -l)"
done
if [ -n "${STRACE:-}" ] && command -v strace >/dev/null 2>&1; then
  rm -rf "$work/out" && mkdir -p "$work/out"
  strace -f -c -e trace=openat -o "$work/strace.txt" "$filter" "$work/param.txt" >/dev/null 2>"$work/stderr"
  echo "  openat calls: $(awk '$NF == "openat" {print $4}' "$work/strace.txt")"
fi
