#!/usr/bin/env bash
# MPI benchmark: a UCD binary mesh of 8M hexahedra (200^3), 16 steps (the
# first a full file, the others data files), n_layer 3, layouts 0 and 2,
# converted with 1, 2, 4 and 8 ranks of one thread each. bench_convert
# prints each rank's stage times (a stage ends when every rank has ended
# it) and peak memory; the whole run is lumo_filter under mpirun, timed from
# outside, against the I/O floor (io_floor: every input read once, as many
# bytes written as the run wrote).
# Usage: bash bench/run_mpi.sh [WORKDIR] [ROUNDS] [RANK COUNTS...]
#   (needs ~9 GB of disk: 2.5 GB of input, up to 2.5 GB per output set)
# LUMO_BENCH_OUT=DIR puts the output set there instead (e.g. a folder in
# /dev/shm, to see how the stages scale when the disk does not limit them).
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-/tmp/lumo_bench_mpi}
rounds=${2:-2}
shift 2 2>/dev/null || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1 2 4 8)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j 6 --target lumo_filter bench_convert gen_hex_ucd io_floor >/dev/null
mkdir -p "$work"
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 OMPI_MCA_btl=self,vader OMPI_MCA_pml=ob1
# One thread per rank, whatever the build's default.
export LUMO_THREADS=1
export FILTER_LOGFILE=$work/bench.log FILTER_ERRFILE=$work/bench.err
rm -f "$work"/bench.log.* "$work"/bench.err.*
in=$work/in
[ -f "$in/hex_00016.inp" ] || { mkdir -p "$in"; build/gen_hex_ucd "$in" 200 200 200 16 --data-files >/dev/null; }
now() { date +%s.%N; }
for ft in 0 2; do
  out=${LUMO_BENCH_OUT:-$work/out}
  cat > "$work/p.param" <<P
in_dir=$in
in_prefix=hex_
in_suffix=.inp
start_step=1
end_step=16
n_layer=3
out_dir=$out
out_prefix=b
file_type=$ft
P
  for round in $(seq 1 "$rounds"); do
    for np in "${counts[@]}"; do
      rm -rf "$out"; mkdir -p "$out"
      mpirun --oversubscribe --bind-to none -np "$np" build/bench_convert "$work/p.param" | sort -n -k2 > "$work/stages.txt"
      rm -rf "$out"; mkdir -p "$out"
      t0=$(now)
      mpirun --oversubscribe --bind-to none -np "$np" build/lumo_filter "$work/p.param"
      t1=$(now)
      bytes=$(du -sb "$out" | cut -f1)
      floor=$(build/io_floor "$(dirname "$out")" "$bytes" "$in"/hex_*.inp)
      rm -rf "$out"
      steps=$(awk 'NR == 1 { for (i = 1; i <= NF; ++i) if ($i == "steps") print $(i + 1) }' "$work/stages.txt")
      rss=$(awk '{ for (i = 1; i <= NF; ++i) if ($i == "peak-rss") { if ($(i + 1) > m) m = $(i + 1) } } END { print m }' "$work/stages.txt")
      printf 'file_type=%d round %d ranks %d: whole run %.2f s | rank 0 stages: %s | max peak-rss per rank %s MiB | %s\n' \
        "$ft" "$round" "$np" "$(echo "$t1 - $t0" | bc)" "$(head -1 "$work/stages.txt" | sed 's/^rank 0 of [0-9]*  //; s/  peak-rss.*//')" "$rss" "$floor"
    done
  done
done
