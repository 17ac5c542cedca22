#!/usr/bin/env bash
# Element data in a divided volume: a UCD binary mesh of SIZE^3 hexahedra
# (default 100^3 = 1M) with node data and the element component "density",
# STEPS steps (default 6; the first a full file, the others data files),
# n_layer 3, layout LAYOUT (default 2), converted by 1 rank (the whole mesh)
# and by R ranks of one thread with --divide-volume (default R = 2 4 8).
# For each configuration and round: the whole run timed from outside, the
# largest peak RSS of a rank (/usr/bin/time on each rank), and both floors
# of the same round: `cat` of every input plus one `dd` of the bytes the run
# wrote (bench/floor.sh io_floor_seconds), and the parallel write floor of
# the set (bench/files_floor, best thread count). Warm page cache.
#
# Usage: bash bench/run_mpi_elements.sh [WORKDIR] [ROUNDS] [R ...]
# Environment: SIZE, STEPS, LAYOUT; ELEMENT_DATA=0 leaves the element
# component out (the same mesh with node data only, for comparison).
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-/tmp/lumo_bench_mpi_elements}
rounds=${2:-3}
shift $(( $# < 2 ? $# : 2 ))
ranks=("$@")
[ ${#ranks[@]} -gt 0 ] || ranks=(2 4 8)
size=${SIZE:-100}
steps=${STEPS:-6}
layout=${LAYOUT:-2}
edata=${ELEMENT_DATA:-1}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j 6 --target lumo_filter gen_hex_ucd files_floor >/dev/null
mkdir -p "$work"
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 OMPI_MCA_btl=self,vader OMPI_MCA_pml=ob1
export FILTER_LOGFILE=$work/bench.log FILTER_ERRFILE=$work/bench.err
in=$work/in_${size}_${steps}_e${edata}
last=$(printf 'hex_%05d.inp' "$steps")
[ -f "$in/$last" ] || { mkdir -p "$in"; build/gen_hex_ucd "$in" "$size" "$size" "$size" "$steps" --data-files $([ "$edata" = 1 ] && echo --element-data) >/dev/null; }
cat "$in"/hex_*.inp >/dev/null
source bench/floor.sh
out=$work/out
cat > "$work/p.param" <<P
in_dir=$in
in_prefix=hex_
in_suffix=.inp
start_step=1
end_step=$steps
n_layer=3
out_dir=$out
out_prefix=b
file_type=$layout
P
results=$work/results.txt
: > "$results"
for round in $(seq 1 "$rounds"); do
  for np in 1 "${ranks[@]}"; do
    rm -f "$work"/bench.log.* "$work"/bench.err.* "$work"/rss.*
    rm -rf "$out"; mkdir -p "$out"
    load=$(cut -d' ' -f1 /proc/loadavg)
    opt=$([ "$np" -gt 1 ] && echo --divide-volume || true)
    t0=$(now)
    mpirun --oversubscribe --bind-to none -np "$np" sh -c \
      '/usr/bin/time -f %M -o "$0.$OMPI_COMM_WORLD_RANK" build/lumo_filter --quiet --threads 1 $1 "$2"' \
      "$work/rss" "$opt" "$work/p.param"
    t1=$(now)
    rss=$(cat "$work"/rss.* | sort -n | tail -1)
    bytes=$(du -sb "$out" | cut -f1)
    read -r pf pt < <(parallel_floor_seconds "$out" "$out.floor")
    floor=$(io_floor_seconds "$out" "$bytes" "$in"/hex_*.inp)
    echo "$np $round $(echo "$t1 - $t0" | bc -l) $floor $pf $pt $rss $load" >> "$results"
  done
done
python3 - "$results" "$size" "$steps" "$layout" "$edata" <<'PY'
import sys
from collections import defaultdict
rows = defaultdict(list)
for line in open(sys.argv[1]):
    np, _, run, floor, pf, pt, rss, load = line.split()
    rows[int(np)].append((float(run), float(floor), float(pf), pt, int(rss), load))
print(("%s^3 hexahedra" + (" with element data" if sys.argv[5] == "1" else ", node data only") +
       ", %s steps, n_layer 3, layout %s, 1 thread per rank") % tuple(sys.argv[2:5]))
base = min(r[0] for r in rows[1])
for np in sorted(rows):
    r = rows[np]
    runs = [x[0] for x in r]
    print("%d rank%s%s: run %.2f-%.2f s  floor %.2f-%.2f s ratio %.1f-%.1f  parallel floor %.2f-%.2f s (%s threads) "
          "ratio %.1f-%.1f  peak %d MiB/rank  speed-up vs 1 rank %.2f  load %s" % (
          np, "" if np == 1 else "s", "" if np == 1 else " (--divide-volume)", min(runs), max(runs),
          min(x[1] for x in r), max(x[1] for x in r), min(x[0] / x[1] for x in r), max(x[0] / x[1] for x in r),
          min(x[2] for x in r), max(x[2] for x in r), "/".join(sorted(set(x[3] for x in r))),
          min(x[0] / max(x[2], 1e-6) for x in r), max(x[0] / max(x[2], 1e-6) for x in r), max(x[4] for x in r) // 1024,
          base / min(runs), ",".join(x[5] for x in r)))
PY
rm -rf "$work/out" "$work"/bench.log.* "$work"/bench.err.* "$work"/rss.*
