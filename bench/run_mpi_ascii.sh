#!/usr/bin/env bash
# MPI benchmark of a UCD ASCII mesh whose volume is divided among the ranks
# (--divide-volume) against every rank holding the whole mesh, on the
# tetrahedral block of bench_ucd_ascii --write (SIZE^3 cubes of six
# tetrahedra, ids 1, 2, ... in order, one data_geom step with a node and a
# cell component, the cell values averaged onto the nodes), n_layer 3, one
# thread per rank. Every run is checked: each output file (the manifest
# without the fields that name the run) hashes the same as the one-process
# run's, else the line says DIFFERS. Peak memory is each rank's own
# (`/usr/bin/time` around every rank).
#
# Per layout of LAYOUTS (default "2 0") and round: 1 rank, 8 ranks each
# holding the whole mesh, and 2, 4, 8 ranks with --divide-volume; then both
# floors of bench/floor.sh (`cat` of the input plus one `dd` of the bytes
# written; the parallel write floor of bench/files_floor), warm page cache.
# One line per run: wall time, its ratio to both floors, the peak RSS of the
# largest and the smallest rank, and the nodes the divided ranks held
# together against the mesh's.
#
# Usage: bash bench/run_mpi_ascii.sh [WORKDIR] [ROUNDS]
#   default WORKDIR /tmp/lumo_bench_ascii_volume, ROUNDS 2; SIZE (default
#   100: 6M tetrahedra, about 330 MB of text).
# Results: WORKDIR/ascii_volume_results.txt (appended to).
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-/tmp/lumo_bench_ascii_volume}
rounds=${2:-2}
size=${SIZE:-100}
layouts=${LAYOUTS:-2 0}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j 6 --target lumo_filter bench_ucd_ascii files_floor >/dev/null
mkdir -p "$work"
work=$(cd "$work" && pwd)
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 OMPI_MCA_btl=self,vader OMPI_MCA_pml=ob1
export FILTER_LOGFILE=$work/run.log FILTER_ERRFILE=$work/run.err
source bench/floor.sh
results=$work/ascii_volume_results.txt
out=$work/out
touch "$results"

cat > "$work/rank.sh" <<'E'
#!/bin/sh
exec /usr/bin/time -o "$LUMO_RSS_DIR/rank.$OMPI_COMM_WORLD_RANK" -f "%M %e" "$@"
E
chmod +x "$work/rank.sh"

in=$work/in_$size
[ -f "$in/tets.inp" ] || { mkdir -p "$in"; build/bench_ucd_ascii --write "$in/tets.inp" "$size" >/dev/null; }
cat "$in/tets.inp" >/dev/null  # warm the page cache

set_hashes() {
  (cd "$out" && find . -maxdepth 1 -type f ! -name '*.manifest.json' ! -name '*.lock' -printf '%f\n' | sort |
    xargs -r -P 6 -n 64 b2sum | sort -k2)
  for m in "$out"/*.manifest.json; do
    [ -f "$m" ] || continue
    python3 -c 'import json, sys
d = json.load(open(sys.argv[1]))
for k in ("created", "host", "command_line"): d.pop(k, None)
for i in d.get("inputs", []): i.pop("modified", None)
print(json.dumps(d, sort_keys=True))' "$m" | b2sum | sed "s|-\$|$(basename "$m")|"
  done
}

# run NP MODE PARAM: sets run_wall, run_rss_max, run_rss_min (KiB), run_rc.
run() {
  local np=$1 mode=$2 p=$3 t0 t1 opt=()
  [ "$mode" = divide ] && opt=(--divide-volume)
  rm -rf "$out" "$work/rss" && mkdir -p "$out" "$work/rss"
  rm -f "$work"/run.log.* "$work"/run.err.*
  t0=$(now)
  set +e
  LUMO_RSS_DIR=$work/rss mpirun -x LUMO_RSS_DIR -x FILTER_LOGFILE -x FILTER_ERRFILE --oversubscribe --bind-to none -np "$np" \
    "$work/rank.sh" build/lumo_filter --quiet --no-sync --threads 1 "${opt[@]}" "$p" \
    >"$work/stdout.txt" 2>"$work/stderr.txt"
  run_rc=$?
  set -e
  t1=$(now)
  run_wall=$(echo "$t1 - $t0" | bc -l)
  read -r run_rss_max run_rss_min < <(cat "$work"/rss/rank.* | awk '$1 ~ /^[0-9]+$/ { if ($1 > mx) mx = $1; if (mn == "" || $1 < mn) mn = $1 } END { print mx + 0, mn + 0 }')
}

check() {
  [ "$run_rc" = 0 ] || { echo failed; return; }
  set_hashes > "$work/hashes.txt"
  if [ ! -f "$1" ]; then cp "$work/hashes.txt" "$1"; echo reference
  elif cmp -s "$1" "$work/hashes.txt"; then echo same
  else echo DIFFERS; cp "$work/hashes.txt" "$1.differs.$(date +%s)"; fi
}

held() {
  cat "$work"/run.log.* | awk '/--divide-volume: rank .* holds sub-volumes/ {
      n += $9; nt = $11; r++ }
    END { if (r) printf "nodes held %d of %d (%.4f)", n, nt, n / nt }'
}

for layout in $layouts; do
  p=$work/p$layout.param
  cat > "$p" <<P
in_dir=$in
ucd_inp=tets.inp
start_step=1
end_step=1
n_layer=3
out_dir=$out
out_prefix=t
file_type=$layout
P
  ref=$work/ref_${size}_$layout.txt
  rm -f "$ref"
  for round in $(seq 1 "$rounds"); do
    for cfg in "1 whole" "8 whole" "2 divide" "4 divide" "8 divide"; do
      set -- $cfg
      run "$1" "$2" "$p"
      same=$(check "$ref")
      bytes=$(du -sb "$out" | cut -f1)
      extra=""
      [ "$2" = divide ] && extra=$(held)
      read -r pf pt < <(parallel_floor_seconds "$out" "$work/pfloor")
      fl=$(io_floor_seconds "$work/floor" "$bytes" "$in/tets.inp")
      line=$(printf 'size %s layout %s round %s %sx1 %-6s %6.2f s  floor %.2f s (x%.1f)  parallel floor %.2f s at %s threads (x%.1f)  rss max %d MiB min %d MiB  %s  load %s  %s' \
        "$size" "$layout" "$round" "$1" "$2" "$run_wall" "$fl" "$(echo "$run_wall / $fl" | bc -l)" "$pf" "$pt" \
        "$(echo "$run_wall / $pf" | bc -l)" $(( run_rss_max / 1024 )) $(( run_rss_min / 1024 )) "$extra" \
        "$(cut -d' ' -f1 /proc/loadavg)" "$same")
      echo "$line" | tee -a "$results"
    done
  done
done
