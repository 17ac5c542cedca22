#!/usr/bin/env bash
# Two builds of lumo_filter compared in the same loop: OLD (a binary built
# from another commit) and build/lumo_filter, on the speed mesh of
# bench/run_mpi_volume.sh (SPEED_SIZE^3 hexahedra, default 200, SPEED_STEPS
# steps, default 16, n_layer 3, from build/gen_hex_ucd), so that both see
# the same load on a shared machine. Each round, per layout of
# SPEED_LAYOUTS (default "2 0"): 1x1 once (new), 8x1 --divide-volume and
# 2x7 --divide-volume with each binary, then 2x7, 1x15 and 8x1 without the
# option (new), and both floors of bench/floor.sh after the 1x1 run (`cat`
# of the inputs plus one `dd` of the bytes written; the parallel write
# floor of bench/files_floor). Every run's set is checked against the 1x1
# set of its layout (every file, the manifest without the fields that name
# the run): "same", or DIFFERS.
# Usage: bash bench/run_mpi_volume_ab.sh OLD_BINARY [WORKDIR] [ROUNDS]
#   default WORKDIR /tmp/lumo_bench_ab, ROUNDS 5.
# Results: WORKDIR/ab_results.txt (appended to), and a summary per layout
# and configuration: best and median wall time over the rounds, the ratio
# to both floors, 1x1's best over the configuration's best.
set -euo pipefail
cd "$(dirname "$0")/.."
old=${1:?usage: bash bench/run_mpi_volume_ab.sh OLD_BINARY [WORKDIR] [ROUNDS]}
work=${2:-/tmp/lumo_bench_ab}
rounds=${3:-5}
old=$(cd "$(dirname "$old")" && pwd)/$(basename "$old")
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j 6 --target lumo_filter gen_hex_ucd files_floor >/dev/null
mkdir -p "$work"
work=$(cd "$work" && pwd)
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 OMPI_MCA_btl=self,vader OMPI_MCA_pml=ob1
export FILTER_LOGFILE=$work/run.log FILTER_ERRFILE=$work/run.err
source bench/floor.sh
results=$work/ab_results.txt
out=$work/out
new=$PWD/build/lumo_filter
size=${SPEED_SIZE:-200} steps=${SPEED_STEPS:-16}
in=$work/in_${size}_$steps
[ -f "$in/$(printf 'hex_%05d.inp' "$steps")" ] || { mkdir -p "$in"; build/gen_hex_ucd "$in" "$size" "$size" "$size" "$steps" --data-files >/dev/null; }
cat "$in"/hex_*.inp >/dev/null  # warm the page cache

set_hashes() {  # every file of the set, the manifest without the run's fields
  (cd "$out" && find . -maxdepth 1 -type f ! -name '*.manifest.json' ! -name '*.lock' -printf '%f\n' | sort |
    xargs -r -P 6 -n 64 b2sum | sort -k2)
  for m in "$out"/*.manifest.json; do
    [ -f "$m" ] || continue
    python3 -c 'import json, sys
d = json.load(open(sys.argv[1]))
for k in ("created", "host", "command_line"): d.pop(k, None)
for i in d.get("inputs", []): i.pop("modified", None)
print(json.dumps(d, sort_keys=True))' "$m" | b2sum
  done
}

for ft in ${SPEED_LAYOUTS:-2 0}; do
  cat > "$work/s.param" <<P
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
  ref=$work/ref_$ft.txt
  rm -f "$ref"
  for round in $(seq 1 "$rounds"); do
    for c in "1 1 new" "8 1 old d" "8 1 new d" "2 7 old d" "2 7 new d" "2 7 new" "1 15 new" "8 1 new"; do
      set -- $c
      np=$1 t=$2 which=$3 mode=${4:-}
      bin=$new
      [ "$which" = old ] && bin=$old
      opt=()
      [ "$mode" = d ] && opt=(--divide-volume)
      rm -rf "$out" && mkdir -p "$out"
      rm -f "$work"/run.log.* "$work"/run.err.*
      t0=$(now)
      set +e
      mpirun --oversubscribe --bind-to none -np "$np" "$bin" --quiet --no-sync --threads "$t" "${opt[@]}" \
        "$work/s.param" >/dev/null 2>"$work/stderr.txt"
      rc=$?
      set -e
      wall=$(echo "$(now) - $t0" | bc -l)
      ck=failed
      if [ "$rc" = 0 ]; then
        set_hashes > "$work/hashes.txt"
        if [ ! -f "$ref" ]; then cp "$work/hashes.txt" "$ref"; ck=reference
        elif cmp -s "$ref" "$work/hashes.txt"; then ck=same
        else ck=DIFFERS; fi
      fi
      echo "ab $ft $round ${np}x$t$mode $which $rc $wall $ck $(cut -d' ' -f1 /proc/loadavg)" | tee -a "$results" >&2
      if [ "$np$t$which" = 11new ]; then
        bytes=$(du -sb "$out" | cut -f1)
        read -r pf pt < <(parallel_floor_seconds "$out" "$work/pfloor")
        fl=$(io_floor_seconds "$work/floor" "$bytes" "$in"/hex_*.inp)
        echo "abfloor $ft $round $fl $pf $pt $bytes $(cut -d' ' -f1 /proc/loadavg)" | tee -a "$results" >&2
      fi
    done
  done
done
rm -rf "$out"

python3 - "$results" <<'PY'
import statistics, sys
rows, floors = {}, {}
for line in open(sys.argv[1]):
    f = line.split()
    if f and f[0] == "ab":
        rows.setdefault((f[1], f[3], f[4]), []).append((float(f[6]), f[7], float(f[8])))
    elif f and f[0] == "abfloor":
        floors.setdefault(f[1], []).append((max(float(f[3]), 1e-3), max(float(f[4]), 1e-3)))
for (ft, c, which), v in rows.items():
    w = [x[0] for x in v]
    line = "layout %s %-6s %-3s best %.2f s, median %.2f s over %d rounds" % (ft, c, which, min(w), statistics.median(w), len(w))
    fl = floors.get(ft, [])
    if len(fl) == len(w):
        line += ", / cat+dd floor %.1f-%.1f, / parallel floor %.1f-%.1f" % (
            min(a / b[0] for a, b in zip(w, fl)), max(a / b[0] for a, b in zip(w, fl)),
            min(a / b[1] for a, b in zip(w, fl)), max(a / b[1] for a, b in zip(w, fl)))
    one = rows.get((ft, "1x1", "new"))
    if one and c != "1x1":
        line += ", 1x1 / this %.2f (best)" % (min(x[0] for x in one) / min(w))
    line += "  %s  load %.0f-%.0f" % ("/".join(sorted(set(x[1] for x in v))), min(x[2] for x in v), max(x[2] for x in v))
    print(line)
for ft, v in floors.items():
    print("floors, layout %s: cat+dd %.2f-%.2f s, parallel write %.2f-%.2f s" % (
        ft, min(x[0] for x in v), max(x[0] for x in v), min(x[1] for x in v), max(x[1] for x in v)))
PY
