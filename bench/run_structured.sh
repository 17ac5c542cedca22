#!/usr/bin/env bash
# Structured-grid benchmark: a uniform grid of N^3 nodes (default 256) with two
# binary float value kinds over 3 steps, converted at n_layer 3 in layout 0,
# against the I/O floor. Usage: bash bench/run_structured.sh [WORKDIR] [N]
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-/tmp/lumo_bench_grid}
n=${2:-256}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" >/dev/null
mkdir -p "$work/in" "$work/out"
[ -f "$work/in/grid.fld" ] || build/gen_uniform_grid "$work/in" "$n" 3
export FILTER_LOGFILE=$work/bench.log FILTER_ERRFILE=$work/bench.err
rm -f "$work"/bench.log.0000 "$work"/bench.err.0000
for ft in 0 2; do
  rm -rf "$work/out"; mkdir -p "$work/out"
  cat > "$work/p.param" <<P
in_dir=$work/in
field_file=grid.fld
start_step=0
end_step=2
n_layer=3
out_dir=$work/out
out_prefix=g
file_type=$ft
P
  conv=$(build/bench_convert "$work/p.param")
  bytes=$(du -sb "$work/out" | cut -f1)
  floor=$(build/io_floor "$work" "$bytes" "$work"/in/*.bin)
  echo "grid ${n}^3 file_type=$ft: $conv | $floor"
done
