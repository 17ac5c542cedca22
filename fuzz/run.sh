#!/usr/bin/env bash
# Builds the libFuzzer targets with clang++ in build-fuzz, writes their seed
# corpora with make_seeds and runs every target for SECONDS_PER_TARGET
# seconds (default 8). Fails on the first crash, leak, sanitizer report or
# broken invariant; the input that did it is left in build-fuzz/findings/.
#
#   bash fuzz/run.sh [SECONDS_PER_TARGET] [MAX_RUNS]
#
# MAX_RUNS (optional) also stops each target after that many executions.
# LUMO_FUZZ_PARALLEL=N runs N targets at once; LUMO_FUZZ_TARGETS="a b" only
# the targets fuzz_a and fuzz_b.
# The corpus grown by a run stays in build-fuzz/corpus/<target> and is the
# starting point of the next run.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-8}
runs=${2:-0}
jobs=${LUMO_FUZZ_JOBS:-4}
build=build-fuzz

command -v clang++ >/dev/null || { echo "fuzz/run.sh: clang++ not found" >&2; exit 1; }
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DLUMO_MPI=OFF \
  -DLUMO_FUZZ=ON -DLUMO_TESTS=OFF >/dev/null
targets=()
for src in fuzz/fuzz_*.cpp; do
  t=$(basename "$src" .cpp)
  # LUMO_FUZZ_TARGETS="param stl_bin" runs only those targets.
  if [ -n "${LUMO_FUZZ_TARGETS:-}" ] && ! [[ " $LUMO_FUZZ_TARGETS " == *" ${t#fuzz_} "* ]]; then continue; fi
  targets+=("$t")
done
cmake --build "$build" -j "$jobs" --target make_seeds "${targets[@]}"

seeds="$build/seeds"
rm -rf "$seeds"
"$build/make_seeds" "$seeds"
mkdir -p "$build/corpus" "$build/findings" "$build/tmp" "$build/logs"

export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TMPDIR="$PWD/$build/tmp"
# One target: its grown corpus first, then the seeds; one summary line.
run_target() {
  local t=$1 name=${1#fuzz_}
  local corpus="$build/corpus/$name" log="$build/logs/$name.log"
  mkdir -p "$corpus"
  # -close_fd_mask=1: the readers print progress marks on standard output.
  if "$build/$t" "$corpus" "$seeds/$name" -max_total_time="$secs" -runs="$([ "$runs" -gt 0 ] && echo "$runs" || echo -1)" \
       -timeout=10 -rss_limit_mb=4096 -close_fd_mask=1 -print_final_stats=1 \
       -artifact_prefix="$build/findings/$name-" >"$log" 2>&1; then
    local execs elapsed
    execs=$(grep -a -m1 '^stat::number_of_executed_units' "$log" | awk '{print $2}')
    elapsed=$(grep -a -m1 'Done [0-9]* runs in' "$log" | sed 's/.*in \([0-9]*\) second.*/\1/')
    printf '%-14s ok   %10s executions in %4s s, corpus %s files\n' "$name" "${execs:-?}" "${elapsed:-?}" \
      "$(ls "$corpus" | wc -l)"
  else
    echo "$name FAILED (see $log):" >&2
    grep -a -m5 -E 'ERROR|invariant broken|runtime error|SUMMARY' "$log" >&2 || tail -20 "$log" >&2
    return 1
  fi
}

# LUMO_FUZZ_PARALLEL targets run at once (default 1).
parallel=${LUMO_FUZZ_PARALLEL:-1}
status=0
for t in "${targets[@]}"; do
  if [ "$parallel" -le 1 ]; then
    run_target "$t" || status=1
  else
    while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do sleep 1; done
    run_target "$t" &
  fi
done
# Collect every background target's status (127: none left).
while :; do
  rc=0
  wait -n || rc=$?
  [ "$rc" -eq 127 ] && break
  [ "$rc" -ne 0 ] && status=1
done
exit $status
