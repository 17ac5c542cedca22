#!/usr/bin/env bash
# MPI benchmark of the volume divided among the ranks (--divide-volume)
# against every rank holding the whole mesh (the steps shared), on UCD binary
# meshes of SIZE^3 hexahedra from build/gen_hex_ucd (the first step a full
# file, the others data files), n_layer 3, one thread per rank unless said.
# Every run is checked: each output file (the manifest without the fields
# that name the run: created, host, command_line, and without the inputs'
# modification times, which change when an input is generated again)
# hashes the same as the one-process run of the same mesh and layout, else
# the line says DIFFERS and WORKDIR keeps both lists of hashes.
# Peak memory is each rank's own (`/usr/bin/time` around every rank).
#
# Parts, run in the order given (default: memory speed):
#   memory  peak RSS per rank, 1, 2, 4, 8 ranks, with and without
#           --divide-volume, MEM_STEPS steps (default 3), on each size of
#           MEM_SIZES (default "300 465": 27M and 1.0e8 hexahedra), layouts
#           MEM_LAYOUTS (default "2 0") for sizes up to 300, layout 2 above;
#           without --divide-volume only up to WHOLE_NP_MAX ranks (default 4
#           up to 300, 1 above: every rank holds the whole mesh, 6.9 GB at
#           465^3, so more would not fit a 23 GB machine). For the divided
#           runs also the nodes and elements the ranks held together, from
#           their run logs.
#   limit   LIMIT_SIZE (default 465) x MEM_STEPS steps, layout 2, every rank
#           under an address-space limit of LIMIT_BYTES (default 1.5 GiB,
#           `prlimit --as`): one process (expected: status 1, its error log
#           naming the allocation, no .svx) and LIMIT_NP ranks (default 8)
#           with --divide-volume (expected: status 0, the same bytes). Needs
#           the memory part's reference of that size first.
#   speed   SPEED_SIZE^3 (default 200) x SPEED_STEPS (default 16), layouts
#           SPEED_LAYOUTS (default "0 2"), ROUNDS rounds of 1x1, 8x1, 8x1
#           --divide-volume, 2x7, 2x7 --divide-volume and 1x15 ("RxT": R
#           ranks of T threads), each round with both floors of
#           bench/floor.sh (`cat` of the inputs plus one `dd` of the bytes
#           written; the parallel write floor of bench/files_floor), warm
#           page cache; and the geometry proxy: the wall time of a 1-step
#           run (geometry stage, geometry output and one step) at 1x1, 8x1
#           and 8x1 --divide-volume. One line per configuration: ranges over
#           the rounds, ratios to both floors, speed-ups against 1x1.
#   stages  where the time of a run goes, on the speed part's mesh and
#           layouts: rank 0 of 1x1, 8x1 and 8x1 --divide-volume under
#           `strace -f -ttt -e trace=write -P` its run log, ROUNDS rounds.
#           The times of the log's writes, from the rank's start, give the
#           geometry stage (to the line "|||| output (file_type=N) start."),
#           of it the read (to "|||| set sub-volume informations start."),
#           and the geometry output with the steps (from there to the last
#           write). The log is written in batches at the stage boundaries,
#           so these are boundaries to within a batch, and strace slows each
#           log write a little: a proxy, not a stage timer.
# Usage: bash bench/run_mpi_volume.sh [WORKDIR] [ROUNDS] [PART ...]
#   default WORKDIR /tmp/lumo_bench_volume, ROUNDS 3. Disk: 2.4 GB of input
#   at 200^3 x 16, 2.7 GB at 300^3 x 3, 11 GB at 465^3 x 3, and one output
#   set at a time (up to 9 GB at 465^3); the inputs of a size are removed
#   after its memory part unless KEEP_INPUTS=1 (limit reuses 465's: run
#   "memory limit" together).
# Results: WORKDIR/volume_results.txt, one line per run, appended to (remove
# it for a fresh summary); the summary of every line in it at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-/tmp/lumo_bench_volume}
rounds=${2:-3}
shift $(( $# < 2 ? $# : 2 ))
parts=("$@")
[ ${#parts[@]} -gt 0 ] || parts=(memory speed)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j 6 --target lumo_filter gen_hex_ucd files_floor >/dev/null
mkdir -p "$work"
work=$(cd "$work" && pwd)
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 OMPI_MCA_btl=self,vader OMPI_MCA_pml=ob1
export FILTER_LOGFILE=$work/run.log FILTER_ERRFILE=$work/run.err
source bench/floor.sh
results=$work/volume_results.txt
out=$work/out   # one output folder for every run: the manifests name it
touch "$results"

# Each rank under /usr/bin/time (and prlimit when LUMO_AS_LIMIT is set).
cat > "$work/rank.sh" <<'E'
#!/bin/sh
if [ -n "${LUMO_AS_LIMIT:-}" ]; then
  exec prlimit --as="$LUMO_AS_LIMIT" -- /usr/bin/time -o "$LUMO_RSS_DIR/rank.$OMPI_COMM_WORLD_RANK" -f "%M %e" "$@"
fi
exec /usr/bin/time -o "$LUMO_RSS_DIR/rank.$OMPI_COMM_WORLD_RANK" -f "%M %e" "$@"
E
chmod +x "$work/rank.sh"

inputs() {  # inputs SIZE STEPS: the folder, generated once
  local d=$work/in_$1_$2
  [ -f "$d/$(printf 'hex_%05d.inp' "$2")" ] || { mkdir -p "$d"; build/gen_hex_ucd "$d" "$1" "$1" "$1" "$2" --data-files >/dev/null; }
  echo "$d"
}

param() {  # param FILE INDIR STEPS LAYOUT
  cat > "$1" <<P
in_dir=$2
in_prefix=hex_
in_suffix=.inp
start_step=1
end_step=$3
n_layer=3
out_dir=$out
out_prefix=b
file_type=$4
P
}

# The hashes of a finished set: every file but the manifest, and the
# manifest without the fields that name the run.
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

# run NP THREADS MODE PARAM: one run in an emptied output folder; sets
# run_wall, run_rss_max, run_rss_min (KiB over the ranks), run_rc.
run() {
  local np=$1 t=$2 mode=$3 p=$4 t0 t1 opt=()
  [ "$mode" = divide ] && opt=(--divide-volume)
  rm -rf "$out" "$work/rss" && mkdir -p "$out" "$work/rss"
  rm -f "$work"/run.log.* "$work"/run.err.*
  t0=$(now)
  set +e
  LUMO_RSS_DIR=$work/rss mpirun -x LUMO_RSS_DIR -x LUMO_AS_LIMIT --oversubscribe --bind-to none -np "$np" \
    "$work/rank.sh" build/lumo_filter --quiet --no-sync --threads "$t" "${opt[@]}" "$p" \
    >"$work/stdout.txt" 2>"$work/stderr.txt"
  run_rc=$?
  set -e
  t1=$(now)
  run_wall=$(echo "$t1 - $t0" | bc -l)
  read -r run_rss_max run_rss_min < <(cat "$work"/rss/rank.* | awk '$1 ~ /^[0-9]+$/ { if ($1 > mx) mx = $1; if (mn == "" || $1 < mn) mn = $1 } END { print mx + 0, mn + 0 }')
}

# check REF: "same" when the set hashes as REF (written when absent);
# "failed" when the run did not end with status 0.
check() {
  [ "$run_rc" = 0 ] || { echo failed; return; }
  set_hashes > "$work/hashes.txt"
  if [ ! -f "$1" ]; then cp "$work/hashes.txt" "$1"; echo reference
  elif cmp -s "$1" "$work/hashes.txt"; then echo same
  else echo DIFFERS; cp "$work/hashes.txt" "$1.differs.$(date +%s)"; fi
}

load() { cut -d' ' -f1 /proc/loadavg; }

# What the ranks of a divided run held, from their run logs: the nodes and
# elements summed over the ranks against the mesh's (nodes at the borders of
# the ranks' runs of leaves are held by more than one rank).
held() {
  cat "$work"/run.log.* | awk '/--divide-volume: rank .* holds sub-volumes/ {
      n += $9; nt = $11; e += $13; et = $15; r++ }
    END { if (r) printf "%d of %d nodes (%.4f), %d of %d elements\n", n, nt, n / nt, e, et }'
}

memory_part() {
  local steps=${MEM_STEPS:-3} size in lays np mode ref maxw
  for size in ${MEM_SIZES:-300 465}; do
    in=$(inputs "$size" "$steps")
    if [ "$size" -le 300 ]; then lays=${MEM_LAYOUTS:-2 0}; maxw=${WHOLE_NP_MAX:-4}; else lays=2; maxw=${WHOLE_NP_MAX:-1}; fi
    for ft in $lays; do
      param "$work/m.param" "$in" "$steps" "$ft"
      ref=$work/ref_${size}_${steps}_$ft.txt
      rm -f "$ref"
      for np in 1 2 4 8; do
        for mode in whole divide; do
          [ "$mode" = divide ] && [ "$np" -lt 2 ] && continue
          [ "$mode" = whole ] && [ "$np" -gt "$maxw" ] && continue
          run "$np" 1 "$mode" "$work/m.param"
          local ck; ck=$(check "$ref")
          echo "memory $size $steps $ft ${np}x1 $mode $run_rc $run_wall $run_rss_max $run_rss_min $ck $(load)" | tee -a "$results" >&2
          [ "$mode" != divide ] || echo "held $size $ft ${np}x1 $(held)" | tee -a "$results" >&2
        done
      done
    done
    rm -rf "$out"
    [ "${KEEP_INPUTS:-0}" = 1 ] || [ "$size" = "${LIMIT_SIZE:-465}" ] || rm -rf "$in"
  done
}

limit_part() {
  local size=${LIMIT_SIZE:-465} steps=${MEM_STEPS:-3} lim=${LIMIT_BYTES:-1610612736} np=${LIMIT_NP:-8} in ref ck
  in=$(inputs "$size" "$steps")
  ref=$work/ref_${size}_${steps}_2.txt
  [ -f "$ref" ] || { echo "limit: no reference $ref (run the memory part of $size first)" >&2; return 1; }
  param "$work/m.param" "$in" "$steps" 2
  export LUMO_AS_LIMIT=$lim
  run 1 1 whole "$work/m.param"
  local svx=no; ls "$out"/*.svx >/dev/null 2>&1 && svx=yes
  echo "limit $size $steps 2 1x1 whole $run_rc $run_wall $run_rss_max $run_rss_min svx=$svx $(load)" | tee -a "$results" >&2
  echo "  stderr: $(grep -v '^ *$' "$work/stderr.txt" | grep lumo_filter | head -1)" | tee -a "$results" >&2
  echo "  error log: $(tr '\n' '|' < "$work/run.err.0000")" | tee -a "$results" >&2
  run "$np" 1 divide "$work/m.param"
  ck=$(check "$ref")
  echo "limit $size $steps 2 ${np}x1 divide $run_rc $run_wall $run_rss_max $run_rss_min $ck $(load)" | tee -a "$results" >&2
  unset LUMO_AS_LIMIT
  rm -rf "$out"
  [ "${KEEP_INPUTS:-0}" = 1 ] || rm -rf "$in"
}

speed_part() {
  local size=${SPEED_SIZE:-200} steps=${SPEED_STEPS:-16} in ref c np t mode ck bytes fl pf pt
  in=$(inputs "$size" "$steps")
  cat "$in"/hex_*.inp >/dev/null  # warm the page cache
  for ft in ${SPEED_LAYOUTS:-0 2}; do
    param "$work/s.param" "$in" "$steps" "$ft"
    param "$work/g.param" "$in" 1 "$ft"
    ref=$work/ref_${size}_${steps}_$ft.txt
    rm -f "$ref" "$ref.g"
    for round in $(seq 1 "$rounds"); do
      for c in 1x1 8x1 8x1d 2x7 2x7d 1x15; do
        np=${c%x*} t=${c#*x} mode=whole
        case $t in *d) t=${t%d} mode=divide ;; esac
        run "$np" "$t" "$mode" "$work/s.param"
        ck=$(check "$ref")
        echo "speed $size $steps $ft $c $round $run_rc $run_wall $run_rss_max $ck $(load)" | tee -a "$results" >&2
        if [ "$c" = 1x1 ]; then  # both floors of this round, on the 1x1 set
          bytes=$(du -sb "$out" | cut -f1)
          read -r pf pt < <(parallel_floor_seconds "$out" "$work/pfloor")
          fl=$(io_floor_seconds "$work/floor" "$bytes" "$in"/hex_*.inp)
          echo "floor $size $steps $ft $round $fl $pf $pt $bytes $(load)" | tee -a "$results" >&2
        fi
      done
      for c in 1x1 8x1 8x1d; do  # the geometry proxy: a 1-step run
        np=${c%x*} t=1 mode=whole
        [ "$c" = 8x1d ] && mode=divide
        run "$np" "$t" "$mode" "$work/g.param"
        ck=$(check "$ref.g")
        echo "geometry $size 1 $ft $c $round $run_rc $run_wall $run_rss_max $ck $(load)" | tee -a "$results" >&2
      done
    done
  done
  rm -rf "$out"
}

stages_part() {
  local size=${SPEED_SIZE:-200} steps=${SPEED_STEPS:-16} in c np mode opt
  in=$(inputs "$size" "$steps")
  cat "$in"/hex_*.inp >/dev/null
  cat > "$work/trace.sh" <<'E'
#!/bin/sh
[ "$OMPI_COMM_WORLD_RANK" = 0 ] || exec "$@"
date +%s.%N > "$LUMO_TRACE.t0"
exec strace -f -ttt -e trace=write -P "$FILTER_LOGFILE.0000" -s 1000000 -o "$LUMO_TRACE" "$@"
exec "$@"
E
  chmod +x "$work/trace.sh"
  for ft in ${SPEED_LAYOUTS:-0 2}; do
    param "$work/s.param" "$in" "$steps" "$ft"
    for round in $(seq 1 "$rounds"); do
      for c in 1x1 8x1 8x1d; do
        np=${c%x*} mode=whole opt=()
        [ "$c" = 8x1d ] && mode=divide opt=(--divide-volume)
        rm -rf "$out" && mkdir -p "$out"
        LUMO_TRACE=$work/trace.txt mpirun -x LUMO_TRACE --oversubscribe --bind-to none -np "$np" "$work/trace.sh" \
          build/lumo_filter --quiet --no-sync --threads 1 "${opt[@]}" "$work/s.param" >/dev/null 2>&1
        echo "stages $size $steps $ft $c $round $(python3 - "$work/trace.txt" <<'PY2'
import sys
lines = open(sys.argv[1]).read().splitlines()
def ts(l):
    return float(l.split()[1])
t0 = float(open(sys.argv[1] + ".t0").read())
def at(key):
    return next(ts(l) for l in lines if key in l) - t0
print("%.3f %.3f %.3f" % (at("set sub-volume informations start"), at("output (file_type="), ts(lines[-1]) - t0))
PY2
) $(load)" | tee -a "$results" >&2
      done
    done
  done
  rm -rf "$out" "$work/trace.txt" "$work/trace.txt.t0"
}

for part in "${parts[@]}"; do
  case $part in
    memory) memory_part ;;
    limit) limit_part ;;
    speed) speed_part ;;
    stages) stages_part ;;
    *) echo "unknown part $part (memory, limit, speed, stages)" >&2; exit 2 ;;
  esac
done

python3 - "$results" <<'PY'
import sys
from collections import defaultdict, OrderedDict
mem, speed, geo, floors, lim, held, stages = OrderedDict(), OrderedDict(), OrderedDict(), defaultdict(list), [], defaultdict(list), OrderedDict()
for line in open(sys.argv[1]):
    f = line.split()
    if not f: continue
    if f[0] == "memory":
        mem.setdefault((f[1], f[3]), []).append(f)
    elif f[0] == "held":
        held[(f[1], f[2])].append("  %s held by the ranks: %s" % (f[3], " ".join(f[4:])))
    elif f[0] == "limit":
        lim.append(line.rstrip())
    elif f[0] in ("speed", "geometry"):
        (speed if f[0] == "speed" else geo).setdefault((f[1], f[2], f[3], f[4]), []).append(f)
    elif f[0] == "stages":
        stages.setdefault((f[1], f[2], f[3], f[4]), []).append([float(x) for x in f[6:9]])
    elif f[0] == "floor":
        floors[(f[1], f[2], f[3])].append((max(float(f[5]), 1e-3), max(float(f[6]), 1e-3)))
    elif line.startswith("  "):
        lim.append(line.rstrip())
for (size, ft), rows in mem.items():
    n = int(size) ** 3
    print("memory: %s^3 = %.3g hexahedra, %s steps, file_type=%s (MiB per rank: largest / smallest rank)" % (size, n, rows[0][2], ft))
    one = None
    for r in rows:
        mx, mn = int(r[8]) / 1024, int(r[9]) / 1024
        if r[4] == "1x1": one = mx
        rel = "  1/%.1f of one process" % (one / mx) if one and r[4] != "1x1" else ""
        np = int(r[4].split("x")[0]) if r[5] == "divide" else 1
        print("  %-5s %-6s status %s  %7.0f / %7.0f MiB  %5.1f B per element held%s  wall %.1f s  %s  load %s" % (
            r[4], r[5], r[6], mx, mn, mx * 1048576 / (n / np), rel, float(r[7]), r[10], r[11]))
    for h in held[(size, ft)]: print(h)
for l in lim: print(l)
for (size, steps, ft, c), rows in speed.items():
    w = [float(r[7]) for r in rows]
    fl = floors.get((size, steps, ft), [])
    line = "speed: %s^3 x %s, file_type=%s %-5s run %.2f-%.2f s  peak %.0f MiB/rank" % (
        size, steps, ft, c, min(w), max(w), max(int(r[8]) for r in rows) / 1024)
    if len(fl) == len(w):
        line += "  floor %.2f-%.2f s ratio %.1f-%.1f  parallel floor %.2f-%.2f s ratio %.1f-%.1f" % (
            min(x[0] for x in fl), max(x[0] for x in fl), min(a / b[0] for a, b in zip(w, fl)), max(a / b[0] for a, b in zip(w, fl)),
            min(x[1] for x in fl), max(x[1] for x in fl), min(a / b[1] for a, b in zip(w, fl)), max(a / b[1] for a, b in zip(w, fl)))
    base = speed.get((size, steps, ft, "1x1"))
    if base and c != "1x1":
        line += "  speed-up vs 1x1 %.2f (best of rounds)" % (min(float(r[7]) for r in base) / min(w))
    if c == "2x7" or c == "2x7d":
        o = speed.get((size, steps, ft, "1x15"))
        if o: line += ", vs 1x15 %.2f" % (min(float(r[7]) for r in o) / min(w))
    line += "  %s  load %s" % ("/".join(sorted(set(r[9] for r in rows))), ",".join(r[10] for r in rows))
    print(line)
for (size, steps, ft, c), rows in geo.items():
    w = [float(r[7]) for r in rows]
    base = geo.get((size, steps, ft, "1x1"))
    line = "geometry (1-step run): %s^3, file_type=%s %-5s %.2f-%.2f s" % (size, ft, c, min(w), max(w))
    if base and c != "1x1":
        line += "  = 1/%.1f of 1x1 (best of rounds)" % (min(float(r[7]) for r in base) / min(w))
    print(line + "  %s" % "/".join(sorted(set(r[9] for r in rows))))
rng = lambda v: "%.2f-%.2f s" % (min(v), max(v))
for (size, steps, ft, c), rows in stages.items():
    print("stages (rank 0's log writes): %s^3 x %s, file_type=%s %-5s read %s  geometry stage %s  geometry output and steps %s  whole %s" % (
        size, steps, ft, c, rng([r[0] for r in rows]), rng([r[1] for r in rows]), rng([r[2] - r[1] for r in rows]),
        rng([r[2] for r in rows])))
PY
