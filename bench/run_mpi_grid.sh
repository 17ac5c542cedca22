#!/usr/bin/env bash
# MPI benchmark of a structured grid divided among the ranks
# (--divide-volume) against every rank holding the whole grid (the steps
# shared): an irregular grid of SIZE^3 nodes (default 160: 4.1M nodes,
# 4.0M cells; coordinates in one interleaved binary file) with two value
# kinds and STEPS steps (default 8), from build/gen_uniform_grid, n_layer 3,
# one thread per rank, layouts LAYOUTS (default "2 0"). Configurations:
# 1x1, 8x1 (steps shared), and 2x1, 4x1, 8x1 with --divide-volume ("RxT":
# R ranks of T threads). Each round ends with both floors of
# bench/floor.sh on the 1x1 set (`cat` of the inputs plus one `dd` of the
# bytes written; the parallel write floor of bench/files_floor), warm page
# cache. Every run is checked: each output file (the manifest without the
# fields that name the run) hashes as the 1x1 run's, else the line says
# DIFFERS. Peak memory is each rank's own (`/usr/bin/time` around every
# rank): the largest and the smallest over the ranks.
# With LIMIT_BYTES set (e.g. 1288490188 for 1.2 GiB) it runs instead, in
# layout 2, one process and 8 ranks with --divide-volume, each process under
# that address-space limit (`prlimit --as`): one line each with the status,
# whether a summary was committed, the first line of the error log, and
# for the divided run whether its set hashes as the one process's set of a
# run without the limit (made first).
# Usage: bash bench/run_mpi_grid.sh [WORKDIR] [ROUNDS]
#   default WORKDIR /tmp/lumo_bench_grid, ROUNDS 2. Disk: about 0.3 GB of
#   input and one output set at a time (0.5 GB) at the default size.
# Results: WORKDIR/grid_results.txt, one line per run, appended to.
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-/tmp/lumo_bench_grid}
rounds=${2:-2}
size=${SIZE:-160}
steps=${STEPS:-8}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j 6 --target lumo_filter gen_uniform_grid files_floor >/dev/null
mkdir -p "$work"
work=$(cd "$work" && pwd)
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 OMPI_MCA_btl=self,vader OMPI_MCA_pml=ob1
export FILTER_LOGFILE=$work/run.log FILTER_ERRFILE=$work/run.err
source bench/floor.sh
results=$work/grid_results.txt
out=$work/out
touch "$results"

cat > "$work/rank.sh" <<'E'
#!/bin/sh
if [ -n "${LUMO_AS_LIMIT:-}" ]; then
  exec prlimit --as="$LUMO_AS_LIMIT" -- /usr/bin/time -o "$LUMO_RSS_DIR/rank.$OMPI_COMM_WORLD_RANK" -f "%M %e" "$@"
fi
exec /usr/bin/time -o "$LUMO_RSS_DIR/rank.$OMPI_COMM_WORLD_RANK" -f "%M %e" "$@"
E
chmod +x "$work/rank.sh"

in=$work/in_${size}_$steps
[ -f "$in/grid.fld" ] || { mkdir -p "$in"; build/gen_uniform_grid "$in" "$size" "$steps" irregular >/dev/null; }
inputs=("$in"/grid.fld "$in"/xyz.dat "$in"/v*.bin)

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

run() {  # run NP MODE PARAM: sets run_wall, run_rss_max, run_rss_min (KiB), run_rc
  local np=$1 mode=$2 p=$3 t0 t1 opt=()
  [ "$mode" = divide ] && opt=(--divide-volume)
  rm -rf "$out" "$work/rss" && mkdir -p "$out" "$work/rss"
  rm -f "$work"/run.log.* "$work"/run.err.*
  t0=$(now)
  set +e
  LUMO_RSS_DIR=$work/rss mpirun -x LUMO_RSS_DIR -x LUMO_AS_LIMIT --oversubscribe --bind-to none -np "$np" \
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

load() { cut -d' ' -f1 /proc/loadavg; }

cat "${inputs[@]}" >/dev/null  # warm the page cache
if [ -n "${LIMIT_BYTES:-}" ]; then
  cat > "$work/l.param" <<P
in_dir=$in
field_file=grid.fld
start_step=1
end_step=$steps
n_layer=3
out_dir=$out
out_prefix=g
file_type=2
P
  ref=$work/ref_limit_${size}_$steps.txt
  rm -f "$ref"
  run 1 whole "$work/l.param"
  echo "limit $size $steps 2 1x1 unlimited $run_rc $run_wall $run_rss_max $run_rss_min $(check "$ref") $(load)" | tee -a "$results" >&2
  export LUMO_AS_LIMIT=$LIMIT_BYTES
  for c in 1x1 8x1d; do
    np=${c%x*} mode=whole
    case $c in *d) mode=divide ;; esac
    run "$np" "$mode" "$work/l.param"
    svx=no; ls "$out"/*.svx >/dev/null 2>&1 && svx=yes
    echo "limit $size $steps 2 $c as=$LIMIT_BYTES $run_rc $run_wall $run_rss_max $run_rss_min svx=$svx $(check "$ref") $(load)" | tee -a "$results" >&2
    echo "  error log: $(head -2 "$work/run.err.0000" 2>/dev/null | tr '\n' '|')" | tee -a "$results" >&2
  done
  unset LUMO_AS_LIMIT
  rm -rf "$out"
  exit 0
fi
for ft in ${LAYOUTS:-2 0}; do
  cat > "$work/g.param" <<P
in_dir=$in
field_file=grid.fld
start_step=1
end_step=$steps
n_layer=3
out_dir=$out
out_prefix=g
file_type=$ft
P
  ref=$work/ref_${size}_${steps}_$ft.txt
  rm -f "$ref"
  for round in $(seq 1 "$rounds"); do
    for c in 1x1 8x1 2x1d 4x1d 8x1d; do
      np=${c%x*} mode=whole
      case $c in *d) mode=divide ;; esac
      run "$np" "$mode" "$work/g.param"
      ck=$(check "$ref")
      echo "grid $size $steps $ft $c $round $run_rc $run_wall $run_rss_max $run_rss_min $ck $(load)" | tee -a "$results" >&2
      if [ "$c" = 1x1 ]; then
        bytes=$(du -sb "$out" | cut -f1)
        read -r pf pt < <(parallel_floor_seconds "$out" "$work/pfloor")
        fl=$(io_floor_seconds "$work/floor" "$bytes" "${inputs[@]}")
        echo "floor $size $steps $ft $round $fl $pf $pt $bytes $(load)" | tee -a "$results" >&2
      fi
    done
  done
done
rm -rf "$out"

# The summary: per layout and configuration, wall time and peak per rank
# over the rounds, with the ratios to the floors of the same rounds.
python3 - "$results" "$size" "$steps" <<'PY'
import sys, collections
runs = collections.defaultdict(list); floors = collections.defaultdict(list)
for l in open(sys.argv[1]):
    f = l.split()
    if f[0] == "grid" and f[1] == sys.argv[2] and f[2] == sys.argv[3]:
        runs[(f[3], f[4])].append((float(f[7]), int(f[8]), int(f[9]), f[10], f[11]))
    elif f[0] == "floor" and f[1] == sys.argv[2] and f[2] == sys.argv[3]:
        floors[f[3]].append((float(f[5]), float(f[6])))
for (ft, c), v in sorted(runs.items()):
    w = [x[0] for x in v]; fl = floors.get(ft, [(1, 1)])
    f1 = [x[0] for x in fl]; f2 = [x[1] for x in fl]
    base = [x[0] for x in runs.get((ft, "1x1"), v)]
    print("layout %s %-5s wall %.2f-%.2f s  peak/rank %d-%d MiB (smallest rank %d MiB)  floor ratio %.1f-%.1f  "
          "parallel floor ratio %.1f-%.1f  speed-up %.2f-%.2f  %s  load %s" % (
          ft, c, min(w), max(w), max(x[1] for x in v) // 1024 if len(v) == 1 else min(x[1] for x in v) // 1024,
          max(x[1] for x in v) // 1024, min(x[2] for x in v) // 1024, min(w) / max(f1), max(w) / min(f1),
          min(w) / max(f2), max(w) / min(f2), min(base) / max(w), max(base) / min(w),
          "/".join(sorted(set(x[3] for x in v))), ",".join(x[4] for x in v)))
PY
