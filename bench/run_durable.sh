#!/usr/bin/env bash
# The cost of the durable commit: whole runs of build/lumo_filter with the
# default sync of the data before the summary's rename (one syncfs) against
# the same runs with --no-sync, in the same loop, and the I/O floor of each
# round (bench/floor.sh: `cat` of the inputs and one `dd` of the bytes
# written, warm page cache, no sync). UCD binary hexahedra from
# tools/gen_hex_ucd. syncfs writes back whatever the file system holds
# dirty, other programs' data too: on a shared machine its time moves with
# their writes.
#
# Usage: bash bench/run_durable.sh [WORKDIR]
# Environment: SIZE (cells per axis, default 100), LAYER (default 3),
# LAYOUTS (default "0 2"), THREADS (default 15), ROUNDS (default 5),
# STEPS (default 3), FILTER (the binary, default build/lumo_filter) and
# EXTRA_ENV (for example "LUMO_BENCH_FSYNC=1" for a build that syncs file
# by file).
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-/tmp/lumo_bench}
n=${SIZE:-100}
layer=${LAYER:-3}
layouts=${LAYOUTS:-0 2}
threads=${THREADS:-15}
rounds=${ROUNDS:-5}
steps=${STEPS:-3}
filter=${FILTER:-build/lumo_filter}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j 6 --target lumo_filter gen_hex_ucd >/dev/null
mkdir -p "$work"
export FILTER_LOGFILE=$work/bench_durable.log FILTER_ERRFILE=$work/bench_durable.err
source bench/floor.sh
in=$work/in_hex_${n}_${steps}
if [ ! -f "$in/hex_$(printf %05d "$steps").inp" ]; then
  mkdir -p "$in"
  build/gen_hex_ucd "$in" "$n" "$n" "$n" "$steps" >/dev/null
fi
cat "$in"/hex_*.inp >/dev/null  # warm the page cache
out=$work/out_durable
for ft in $layouts; do
  cat >"$work/durable.param" <<P
in_dir=$in
in_prefix=hex_
in_suffix=.inp
start_step=1
end_step=$steps
n_layer=$layer
out_dir=$out
out_prefix=b
file_type=$ft
P
  synced=() skipped=() floors=()
  for ((r = 0; r < rounds; r++)); do
    for mode in sync nosync; do
      rm -rf "$out" && mkdir -p "$out"
      sync  # nothing of the last round left to write back
      opt=(); [ "$mode" = nosync ] && opt=(--no-sync)
      t0=$(now)
      env ${EXTRA_ENV:-} "$filter" --threads "$threads" "${opt[@]}" "$work/durable.param" >/dev/null 2>"$work/durable.stderr"
      t1=$(now)
      if [ "$mode" = sync ]; then synced+=("$(echo "$t1 - $t0" | bc -l)"); else skipped+=("$(echo "$t1 - $t0" | bc -l)"); fi
    done
    bytes=$(du -sb "$out" | cut -f1)
    files=$(find "$out" -type f | wc -l)
    floors+=("$(io_floor_seconds "$out" "$bytes" "$in"/hex_*.inp)")
  done
  python3 - "${synced[*]}" "${skipped[*]}" "${floors[*]}" "$ft" "$files" "$bytes" "$threads" <<'PY'
import sys
s = [float(x) for x in sys.argv[1].split()]
k = [float(x) for x in sys.argv[2].split()]
f = [float(x) for x in sys.argv[3].split()]
ft, files, nbytes, threads = sys.argv[4], sys.argv[5], int(sys.argv[6]), sys.argv[7]
print("file_type=%s, %s files, %.0f MB, %s threads: synced %.3f-%.3f s, --no-sync %.3f-%.3f s, "
      "cost of the sync %.3f-%.3f s, floor %.3f-%.3f s" %
      (ft, files, nbytes / 1e6, threads, min(s), max(s), min(k), max(k),
       min(a - b for a, b in zip(s, k)), max(a - b for a, b in zip(s, k)), min(f), max(f)))
PY
done
rm -rf "$out"
