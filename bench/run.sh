#!/usr/bin/env bash
# Conversion benchmarks: hexahedral UCD binary meshes of about 1M and 8M
# elements, 3 steps, a scalar and a 3-vector per node. Times each stage
# (bench_convert) against the I/O floor (io_floor) and reports peak memory.
# Usage: bash bench/run.sh [WORKDIR]   (needs ~6 GB of disk for the 8M case)
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-/tmp/lumo_bench}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" >/dev/null
mkdir -p "$work"
export FILTER_LOGFILE=$work/bench.log FILTER_ERRFILE=$work/bench.err
rm -f "$work"/bench.log.0000 "$work"/bench.err.0000
run_case() {  # name n layer file_type
  local name=$1 n=$2 layer=$3 ft=$4
  local in=$work/in_$name out=$work/out_${name}_L${layer}_T${ft}
  [ -f "$in/hex_00003.inp" ] || { mkdir -p "$in"; build/gen_hex_ucd "$in" "$n" "$n" "$n" 3 >/dev/null; }
  rm -rf "$out"; mkdir -p "$out"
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
  local conv; conv=$(build/bench_convert "$work/p.param")
  local bytes; bytes=$(du -sb "$out" | cut -f1)
  local floor; floor=$(build/io_floor "$work" "$bytes" "$in"/hex_0000[123].inp)
  local geom; geom=$(stat -c %s "$in/hex_00001.inp")
  echo "$name elements (n=$n) n_layer=$layer file_type=$ft: $conv | $floor | input step file $((geom / 1048576)) MiB"
  rm -rf "$out"
}
for n in 100 200; do
  run_case "$((n*n*n/1000))k" "$n" 3 0
  run_case "$((n*n*n/1000))k" "$n" 3 2
  run_case "$((n*n*n/1000))k" "$n" 6 2
done
