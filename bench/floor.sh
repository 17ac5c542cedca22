# Shared by the whole-run benchmark scripts (sourced, not run).

now() { date +%s.%N; }

# The I/O floor of one round, in seconds: `cat` of the given inputs to
# /dev/null and one `dd` of BYTES bytes into DIR, which is emptied first
# (not timed) and removed after.
# Usage: io_floor_seconds DIR BYTES INPUT...
io_floor_seconds() {
  local dir=$1 bytes=$2 t0 t1
  shift 2
  rm -rf "$dir" && mkdir -p "$dir"
  t0=$(now)
  cat "$@" >/dev/null
  dd if=/dev/zero of="$dir/floor.dat" bs=1M count="$bytes" iflag=count_bytes status=none
  t1=$(now)
  rm -rf "$dir"
  echo "$t1 - $t0" | bc -l
}

# The parallel floor of a finished set in SET_DIR, in seconds: its files
# written again with the same names and sizes from several threads
# (bench/files_floor), at the thread count that was fastest; prints
# "SECONDS THREADS". WORK is a scratch folder.
# Usage: parallel_floor_seconds SET_DIR WORK
parallel_floor_seconds() {
  build/files_floor "$1" "$2" "${FLOOR_THREADS:-1,2,4,8,15}" --best | awk '$1 == "best" {print $3, $2}'
  rm -rf "$2"
}

# One line of ranges over the rounds: the run's wall time, system and user
# CPU and peak memory, and its ratio to both floors (`cat` + one `dd`, and
# the parallel floor with its best thread count), then the load averages
# seen. Arguments: space-separated lists, one entry per round.
run_floor_ranges() {
  python3 - "$@" <<'PY'
import sys
runs, syss, users, rss, floors, pfloors, pthreads, loads = [a.split() for a in sys.argv[1:9]]
f = lambda v: [float(x) for x in v]
runs, syss, users, floors, pfloors = f(runs), f(syss), f(users), f(floors), f(pfloors)
rss = [int(x) for x in rss]
r1 = [r / x for r, x in zip(runs, floors)]
r2 = [r / x for r, x in zip(runs, pfloors)]
print("run %.3f-%.3f s (system %.2f-%.2f s, user %.2f-%.2f s, peak %d-%d MB)  "
      "floor %.3f-%.3f s ratio %.1f-%.1f  parallel floor %.3f-%.3f s (%s threads) ratio %.1f-%.1f  load %s" % (
      min(runs), max(runs), min(syss), max(syss), min(users), max(users), min(rss) // 1024, max(rss) // 1024,
      min(floors), max(floors), min(r1), max(r1), min(pfloors), max(pfloors), "/".join(sorted(set(pthreads))),
      min(r2), max(r2), ",".join(loads)))
PY
}

# ROUNDS whole runs of build/lumo_filter on PARAM with THREADS threads, each
# followed by both floors of its round (the set the run left in OUTDIR,
# which is emptied before each run, and the inputs); prints
# run_floor_ranges. The run's standard error goes to STDERR_FILE.
# Usage: run_rounds ROUNDS THREADS PARAM OUTDIR STDERR_FILE INPUT...
run_rounds() {
  local rounds=$1 threads=$2 param=$3 out=$4 err=$5 r t0 t1 bytes tf pf
  shift 5
  local runs=() syss=() users=() rss=() floors=() pfloors=() pthreads=() loads=()
  tf=$(mktemp)
  for ((r = 0; r < rounds; r++)); do
    rm -rf "$out" && mkdir -p "$out"
    rm -f "$FILTER_LOGFILE.0000" "$FILTER_ERRFILE.0000"
    loads+=("$(cut -d' ' -f1 /proc/loadavg)")
    t0=$(now)
    /usr/bin/time -f "%S %U %M" -o "$tf" build/lumo_filter --threads "$threads" "$param" >/dev/null 2>"$err"
    t1=$(now)
    read -r s u m <"$tf"
    syss+=("$s") users+=("$u") rss+=("$m")
    bytes=$(du -sb "$out" | cut -f1)
    runs+=("$(echo "$t1 - $t0" | bc -l)")
    read -r pf pt < <(parallel_floor_seconds "$out" "$out.floor")
    pfloors+=("$pf") pthreads+=("$pt")
    floors+=("$(io_floor_seconds "$out" "$bytes" "$@")")
  done
  rm -f "$tf"
  run_floor_ranges "${runs[*]}" "${syss[*]}" "${users[*]}" "${rss[*]}" "${floors[*]}" "${pfloors[*]}" \
    "${pthreads[*]}" "${loads[*]}"
}
