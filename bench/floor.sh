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

# "run A-B s  floor C-D s  ratio E-F": the ranges of the rounds' run and floor
# seconds (two space-separated lists, one entry per round) and of their ratios.
run_floor_ranges() {
  python3 - "$1" "$2" <<'PY'
import sys
runs = [float(x) for x in sys.argv[1].split()]
floors = [float(x) for x in sys.argv[2].split()]
ratios = [r / f for r, f in zip(runs, floors)]
print("run %.3f-%.3f s  floor %.3f-%.3f s  ratio %.1f-%.1f" % (min(runs), max(runs), min(floors), max(floors), min(ratios), max(ratios)))
PY
}

# ROUNDS whole runs of build/lumo_filter on PARAM with THREADS threads, each
# followed by the floor of its round (the inputs and the bytes the run left
# in OUTDIR, which is emptied before each run); prints run_floor_ranges.
# The run's standard error goes to STDERR_FILE.
# Usage: run_rounds ROUNDS THREADS PARAM OUTDIR STDERR_FILE INPUT...
run_rounds() {
  local rounds=$1 threads=$2 param=$3 out=$4 err=$5 r t0 t1 bytes
  shift 5
  local runs=() floors=()
  for ((r = 0; r < rounds; r++)); do
    rm -rf "$out" && mkdir -p "$out"
    rm -f "$FILTER_LOGFILE.0000" "$FILTER_ERRFILE.0000"
    t0=$(now)
    build/lumo_filter --threads "$threads" "$param" >/dev/null 2>"$err"
    t1=$(now)
    bytes=$(du -sb "$out" | cut -f1)
    runs+=("$(echo "$t1 - $t0" | bc -l)")
    floors+=("$(io_floor_seconds "$out" "$bytes" "$@")")
  done
  run_floor_ranges "${runs[*]}" "${floors[*]}"
}
