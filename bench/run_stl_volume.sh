#!/usr/bin/env bash
# MPI benchmark of STL surfaces divided among the ranks (--divide-volume,
# 2, 4 and 8 ranks) against one process and against 8 ranks that each hold
# the whole surface (the steps shared), ASCII and binary, on a strip of FACETS facets
# (default 4000000) written by build/bench_stl_parts --write-only, STEPS
# steps (default 3), n_layer 3, layout 2, one thread per rank. Each run is
# checked: every output file (the manifest without the fields that name the
# run and without the inputs' modification times) hashes the same as the
# one-process run of the same input, else the line says DIFFERS.
# Per run: the wall time, the peak RSS of the largest and the smallest rank
# (`/usr/bin/time` around every rank), and, in the same round, both floors
# of bench/floor.sh: `cat` of the input plus one `dd` of the bytes written,
# and the parallel write floor (bench/files_floor), warm page cache.
# Usage: bash bench/run_stl_volume.sh [WORKDIR] [ROUNDS]
#   default WORKDIR /tmp/lumo_bench_stl_volume, ROUNDS 3. Disk: 0.7 GB of
#   ASCII and 0.2 GB of binary input at 4M facets, one output set at a time.
# Results: WORKDIR/stl_results.txt, one line per run, appended to.
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-/tmp/lumo_bench_stl_volume}
rounds=${2:-3}
facets=${FACETS:-4000000}
steps=${STEPS:-3}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j 6 --target lumo_filter bench_stl_parts files_floor >/dev/null
mkdir -p "$work"
work=$(cd "$work" && pwd)
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 OMPI_MCA_btl=self,vader OMPI_MCA_pml=ob1
export FILTER_LOGFILE=$work/run.log FILTER_ERRFILE=$work/run.err
source bench/floor.sh
results=$work/stl_results.txt
out=$work/out
in=$work/in_$facets
touch "$results"
build/bench_stl_parts "$facets" 1 --dir="$in" --write-only

cat > "$work/rank.sh" <<'E'
#!/bin/sh
exec /usr/bin/time -o "$LUMO_RSS_DIR/rank.$OMPI_COMM_WORLD_RANK" -f "%M %e" "$@"
E
chmod +x "$work/rank.sh"

param() {  # param FILE KEY FILENAME
  cat > "$1" <<P
in_dir=$in
$2=$3
start_step=1
end_step=$steps
n_layer=3
out_dir=$out
out_prefix=s
file_type=2
P
}

set_hashes() {
  (cd "$out" && find . -maxdepth 1 -type f ! -name '*.manifest.json' ! -name '*.lock' -printf '%f\n' | sort |
    xargs -r -P 6 -n 64 b2sum | sort -k2)
  for m in "$out"/*.manifest.json; do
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
  if [ "$np" = 0 ]; then
    LUMO_RSS_DIR=$work/rss OMPI_COMM_WORLD_RANK=0 "$work/rank.sh" build/lumo_filter --quiet --no-sync --threads 1 "$p" \
      >"$work/stdout.txt" 2>"$work/stderr.txt"
  else
    LUMO_RSS_DIR=$work/rss mpirun -x LUMO_RSS_DIR --oversubscribe --bind-to none -np "$np" \
      "$work/rank.sh" build/lumo_filter --quiet --no-sync --threads 1 "${opt[@]}" "$p" \
      >"$work/stdout.txt" 2>"$work/stderr.txt"
  fi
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

for enc in ascii bin; do
  if [ "$enc" = ascii ]; then file=surface.stl key=stl_ascii_file; else file=surface_bin.stl key=stl_bin_file; fi
  param "$work/s.param" "$key" "$file"
  ref=$work/ref_$enc.txt
  rm -f "$ref"
  for round in $(seq 1 "$rounds"); do
    for cfg in "0 whole" "8 whole" "2 divide" "4 divide" "8 divide"; do
      read -r np mode <<<"$cfg"
      cat "$in/$file" >/dev/null  # warm page cache
      run "$np" "$mode" "$work/s.param"
      ck=$(check "$ref")
      bytes=$(du -sb "$out" | cut -f1)
      floor=$(io_floor_seconds "$work/floor" "$bytes" "$in/$file")
      read -r pfloor pthreads < <(parallel_floor_seconds "$out" "$work/pfloor")
      label=$([ "$np" = 0 ] && echo "1 process" || echo "${np}x1 $mode")
      line=$(printf 'stl %s %s round %d: %.3f s, rss max %d KiB min %d KiB, floor %.3f s (x%.2f), parallel floor %.3f s at %s threads (x%.2f), %s, load %s' \
        "$enc" "$label" "$round" "$run_wall" "$run_rss_max" "$run_rss_min" "$floor" \
        "$(echo "$run_wall / $floor" | bc -l)" "$pfloor" "$pthreads" "$(echo "$run_wall / $pfloor" | bc -l)" "$ck" \
        "$(cut -d' ' -f1-3 /proc/loadavg)")
      echo "$line" | tee -a "$results"
    done
  done
done
rm -rf "$out"
