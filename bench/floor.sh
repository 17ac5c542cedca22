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
