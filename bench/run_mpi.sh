#!/usr/bin/env bash
# MPI benchmark: a UCD binary mesh of SIZE^3 hexahedra (default 200^3 = 8M),
# STEPS steps (default 16; the first a full file, the others data files),
# n_layer 3, layouts 0 and 2, converted by ranks of threads ("RxT": R ranks
# of T threads each). For each configuration and round:
#   - bench_convert under mpirun: rank 0's stage times (a stage ends when
#     every rank has ended it) and the largest peak memory of a rank;
#   - lumo_filter under mpirun, timed from outside (the whole run);
#   - the I/O floor in the same loop: `cat` of every input to /dev/null and
#     one `dd` of as many bytes as the run wrote, into the output folder
#     (warm page cache: the inputs are read once beforehand).
# Then one line per configuration: ranges over the rounds of the whole run,
# the floor, their ratio, the step stage, and the speed-ups against 1x1.
# Last, bench_geometry_share: every rank reading the geometry against rank 0
# reading and broadcasting it, for each rank count of the list.
#
# Usage: bash bench/run_mpi.sh [WORKDIR] [ROUNDS] [RxT ...]
#   default configurations: 1x1 2x1 4x1 8x1 2x7 1x15
#   (needs ~9 GB of disk at 200^3: 2.5 GB of input, up to 2.5 GB per output set)
# Environment: SIZE, STEPS, LAYOUTS (default "0 2"); LUMO_BENCH_OUT=DIR puts
# the output set there instead (e.g. a folder in /dev/shm).
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-/tmp/lumo_bench_mpi}
rounds=${2:-2}
shift $(( $# < 2 ? $# : 2 ))
configs=("$@")
[ ${#configs[@]} -gt 0 ] || configs=(1x1 2x1 4x1 8x1 2x7 1x15)
size=${SIZE:-200}
steps=${STEPS:-16}
layouts=${LAYOUTS:-0 2}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j 6 --target lumo_filter bench_convert bench_geometry_share gen_hex_ucd >/dev/null
mkdir -p "$work"
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 OMPI_MCA_btl=self,vader OMPI_MCA_pml=ob1
export FILTER_LOGFILE=$work/bench.log FILTER_ERRFILE=$work/bench.err
in=$work/in_${size}_${steps}
last=$(printf 'hex_%05d.inp' "$steps")
[ -f "$in/$last" ] || { mkdir -p "$in"; build/gen_hex_ucd "$in" "$size" "$size" "$size" "$steps" --data-files >/dev/null; }
cat "$in"/hex_*.inp >/dev/null  # warm the page cache
source bench/floor.sh
results=$work/results.txt
: > "$results"
out=${LUMO_BENCH_OUT:-$work/out}
for ft in $layouts; do
  cat > "$work/p.param" <<P
in_dir=$in
in_prefix=hex_
in_suffix=.inp
start_step=1
end_step=$steps
n_layer=3
out_dir=$out
out_prefix=b
file_type=$ft
P
  for round in $(seq 1 "$rounds"); do
    for c in "${configs[@]}"; do
      np=${c%x*} t=${c#*x}
      rm -f "$work"/bench.log.* "$work"/bench.err.*
      rm -rf "$out"; mkdir -p "$out"
      LUMO_THREADS=$t mpirun -x LUMO_THREADS --oversubscribe --bind-to none -np "$np" \
        build/bench_convert "$work/p.param" | sort -n -k2 > "$work/stages.txt"
      rm -rf "$out"; mkdir -p "$out"
      t0=$(now)
      mpirun --oversubscribe --bind-to none -np "$np" build/lumo_filter --quiet --threads "$t" "$work/p.param"
      t1=$(now)
      bytes=$(du -sb "$out" | cut -f1)
      floor=$(io_floor_seconds "$out" "$bytes" "$in"/hex_*.inp)
      stepstage=$(awk 'NR == 1 { for (i = 1; i <= NF; ++i) if ($i == "steps") print $(i + 1) }' "$work/stages.txt")
      rss=$(awk '{ for (i = 1; i <= NF; ++i) if ($i == "peak-rss") { if ($(i + 1) > m) m = $(i + 1) } } END { print m }' "$work/stages.txt")
      echo "$ft $c $round $(echo "$t1 - $t0" | bc -l) $floor $stepstage $rss" >> "$results"
      echo "file_type=$ft $c round $round: $(head -1 "$work/stages.txt" | sed 's/  peak-rss.*//')" >&2
    done
  done
done
python3 - "$results" "$size" "$steps" <<'PY'
import sys
from collections import defaultdict
rows = defaultdict(list)
order = []
for line in open(sys.argv[1]):
    ft, c, _, run, floor, step, rss = line.split()
    if (ft, c) not in rows:
        order.append((ft, c))
    rows[(ft, c)].append((float(run), float(floor), float(step), float(rss)))
print("%s^3 hexahedra, %s steps, n_layer 3" % (sys.argv[2], sys.argv[3]))
for ft, c in order:
    r = rows[(ft, c)]
    runs = [x[0] for x in r]
    floors = [x[1] for x in r]
    steps = [x[2] for x in r]
    ratios = [x[0] / x[1] for x in r]
    line = "file_type=%s %-5s run %.2f-%.2f s  floor %.2f-%.2f s  ratio %.1f-%.1f  step stage %.2f-%.2f s  peak %.0f MiB/rank" % (
        ft, c, min(runs), max(runs), min(floors), max(floors), min(ratios), max(ratios), min(steps), max(steps),
        max(x[3] for x in r))
    base = rows.get((ft, "1x1"))
    if base and c != "1x1":
        line += "  speed-up vs 1x1: run %.2f, steps %.2f" % (min(b[0] for b in base) / min(runs),
                                                              min(b[2] for b in base) / min(steps))
    print(line)
PY
# The geometry: every rank reads it, or rank 0 reads and broadcasts.
cat > "$work/g.param" <<P
in_dir=$in
in_prefix=hex_
in_suffix=.inp
start_step=1
end_step=1
n_layer=3
out_dir=$work
out_prefix=g
P
nps=$(for c in "${configs[@]}"; do echo "${c%x*}"; done | sort -nu)
for np in $nps; do
  [ "$np" -gt 1 ] || continue
  for round in $(seq 1 "$rounds"); do
    mpirun --oversubscribe --bind-to none -np "$np" build/bench_geometry_share "$work/g.param"
  done
done
rm -f "$work"/bench.log.* "$work"/bench.err.*
