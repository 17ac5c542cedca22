#!/usr/bin/env bash
# MPI benchmark of the per-type split of a mesh that mixes element types
# with the volume divided (--divide-volume) against every rank holding the
# whole mesh, on a UCD binary series from build/gen_mixed_ucd (SIZE^3 cells,
# tetrahedra, pyramids, prisms and hexahedra taking turns cell by cell, node
# and element data), multi_element_type=1, n_layer 3, layout 2, one thread
# per rank. Every run is checked: each output file (the per-type files, the
# sets, the manifests without the fields that name the run and without the
# inputs' modification times) hashes as the one-process run's, else the
# line says DIFFERS.
#
# Each round runs 1 process, 2, 4 and 8 ranks with --divide-volume and 8
# ranks without, and both floors of bench/floor.sh for that round (`cat` of
# the inputs plus one `dd` of the bytes written; the parallel write floor of
# bench/files_floor over the set), warm page cache. Per run: wall time,
# peak RSS of the largest and the smallest rank (`/usr/bin/time` around
# every rank), the check. At the end one line per configuration with the
# ranges over the rounds and the ratios to both floors.
# Usage: bash bench/run_mpi_split.sh [WORKDIR] [ROUNDS] [SIZE] [STEPS]
#   defaults /tmp/lumo_bench_split, 3 rounds, SIZE 126 (2.0M cells), 3 steps.
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-/tmp/lumo_bench_split}
rounds=${2:-3}
size=${3:-126}
steps=${4:-3}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j 6 --target lumo_filter gen_mixed_ucd files_floor >/dev/null
mkdir -p "$work"
work=$(cd "$work" && pwd)
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 OMPI_MCA_btl=self,vader OMPI_MCA_pml=ob1
export FILTER_LOGFILE=$work/run.log FILTER_ERRFILE=$work/run.err
source bench/floor.sh
out=$work/out
in=$work/in_${size}_$steps
[ -f "$in/$(printf 'mix_%05d.inp' "$steps")" ] || build/gen_mixed_ucd "$in" "$size" "$steps" >&2

cat > "$work/rank.sh" <<'E'
#!/bin/sh
exec /usr/bin/time -o "$LUMO_RSS_DIR/rank.${OMPI_COMM_WORLD_RANK:-0}" -f "%M %e" "$@"
E
chmod +x "$work/rank.sh"
cat > "$work/m.param" <<P
in_dir=$in
in_prefix=mix_
in_suffix=.inp
start_step=1
end_step=$steps
n_layer=3
multi_element_type=1
out_dir=$out
out_prefix=b
file_type=2
P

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

# run NP MODE: NP 0 is one process without mpirun.
run() {
  local np=$1 mode=$2 t0 t1 opt=()
  [ "$mode" = divide ] && opt=(--divide-volume)
  rm -rf "$out" "$work/rss" && mkdir -p "$out" "$work/rss"
  rm -f "$work"/run.log* "$work"/run.err*
  t0=$(now)
  set +e
  if [ "$np" = 0 ]; then
    LUMO_RSS_DIR=$work/rss "$work/rank.sh" build/lumo_filter --quiet --no-sync --threads 1 "$work/m.param" \
      >"$work/stdout.txt" 2>"$work/stderr.txt"
  else
    LUMO_RSS_DIR=$work/rss mpirun -x LUMO_RSS_DIR --oversubscribe --bind-to none -np "$np" \
      "$work/rank.sh" build/lumo_filter --quiet --no-sync --threads 1 "${opt[@]}" "$work/m.param" \
      >"$work/stdout.txt" 2>"$work/stderr.txt"
  fi
  run_rc=$?
  set -e
  t1=$(now)
  run_wall=$(echo "$t1 - $t0" | bc -l)
  read -r run_rss_max run_rss_min < <(cat "$work"/rss/rank.* | awk '$1 ~ /^[0-9]+$/ { if ($1 > mx) mx = $1; if (mn == "" || $1 < mn) mn = $1 } END { print mx + 0, mn + 0 }')
}

ref=$work/ref_${size}_$steps.txt
rm -f "$ref"
check() {
  [ "$run_rc" = 0 ] || { echo failed; return; }
  set_hashes > "$work/hashes.txt"
  if [ ! -f "$ref" ]; then cp "$work/hashes.txt" "$ref"; echo reference
  elif cmp -s "$ref" "$work/hashes.txt"; then echo same
  else echo DIFFERS; fi
}

results=$work/split_results.txt
: > "$results"
configs=("0 whole" "2 divide" "4 divide" "8 divide" "8 whole")
for r in $(seq 1 "$rounds"); do
  for c in "${configs[@]}"; do
    read -r np mode <<< "$c"
    run "$np" "$mode"
    ck=$(check)
    bytes=$(du -sb "$out" | cut -f1)
    pf=$(parallel_floor_seconds "$out" "$work/pfloor")
    f=$(io_floor_seconds "$work/floor" "$bytes" "$in"/*.inp)
    echo "round $r ${np}x1 $mode rc=$run_rc wall=$run_wall rss_max_kb=$run_rss_max rss_min_kb=$run_rss_min $ck floor=$f pfloor=$pf bytes=$bytes load=$(cut -d' ' -f1 /proc/loadavg)" | tee -a "$results" >&2
  done
done
python3 - "$results" <<'PY'
import sys, collections
rows = collections.defaultdict(list)
for l in open(sys.argv[1]):
    f = l.split()
    d = dict(x.split("=", 1) for x in f[4:] if "=" in x)
    rows[(f[2], f[3])].append((float(d["wall"]), int(d["rss_max_kb"]), int(d["rss_min_kb"]), float(d["floor"]),
                               float(d["pfloor"].split()[0]) if d["pfloor"] else float("nan"), f[8], d["load"]))
for (np, mode), v in rows.items():
    w = [x[0] for x in v]; mx = [x[1] for x in v]; mn = [x[2] for x in v]
    r1 = [x[0] / x[3] for x in v]; r2 = [x[0] / x[4] for x in v]
    print("%-4s %-6s wall %.2f-%.2f s  peak rank %d-%d MiB (smallest rank %d-%d MiB)  floor ratio %.1f-%.1f  "
          "parallel floor ratio %.1f-%.1f  %s  load %s" % (np, mode, min(w), max(w), min(mx) // 1024, max(mx) // 1024,
          min(mn) // 1024, max(mn) // 1024, min(r1), max(r1), min(r2), max(r2), "/".join(sorted(set(x[5] for x in v))),
          ",".join(x[6] for x in v)))
PY
