#!/usr/bin/env bash
# Builds and runs the whole test suite in parts: a normal optimised build
# (Release), an AddressSanitizer + UndefinedBehaviorSanitizer build
# (sanitizers), the tests of the parallel work in a ThreadSanitizer build
# (TSan), the runs under mpirun (MPI) and every fuzz target for a few
# seconds (fuzz). Every part runs even when one before it failed, so that the
# verdict is complete; each part's build and ctest output goes to a log file
# under its build folder, and the terminal shows the failures, one line per
# part with its counts and a last line "N passed, N failed". The status is 0
# only when nothing failed.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1
jobs=$(nproc)
# The MPI runs (tests/Filter/test_mpi_runs.cpp, built when Open MPI is
# there) start mpirun --oversubscribe themselves; as root Open MPI wants
# these two as well.
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1

verdicts=()
total_passed=0
total_failed=0

# One part's result: NAME PASSED FAILED [REMARK].
record() {
  local line
  line=$(printf '%-11s %5d passed, %d failed' "$1:" "$2" "$3")
  [ -n "${4:-}" ] && line="$line ($4)"
  verdicts+=("$line")
  total_passed=$((total_passed + $2))
  total_failed=$((total_failed + $3))
}

# Configures and builds DIR with the given CMake options, output to
# DIR/test-build.log; false (after showing the log's end) when that fails.
build() {
  local dir=$1
  shift
  mkdir -p "$dir"
  if cmake -S . -B "$dir" -G Ninja -DLUMO_TESTS=ON "$@" >"$dir/test-build.log" 2>&1 &&
     cmake --build "$dir" -j "$jobs" >>"$dir/test-build.log" 2>&1; then
    return 0
  fi
  echo "build of $dir failed; the end of $dir/test-build.log:" >&2
  tail -30 "$dir/test-build.log" >&2
  return 1
}

# Runs ctest in DIR with the given options (after a NAME for the verdict),
# its output to DIR/ctest-NAME.log; shows the failed tests' output and
# records the counts ctest reports.
run_ctest() {
  local name=$1 dir=$2
  shift 2
  local log="$dir/ctest-$name.log"
  (cd "$dir" && env "${CTEST_ENV[@]}" ctest --output-on-failure -j "$jobs" "$@") >"$log" 2>&1
  local rc=$?
  local summary passed failed total
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)
  if [ -z "$summary" ]; then
    echo "$name: ctest gave no summary (status $rc); the end of $log:" >&2
    tail -30 "$log" >&2
    record "$name" 0 1 "ctest did not run, see $log"
    return
  fi
  failed=$(echo "$summary" | sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/')
  total=$(echo "$summary" | sed -E 's/.* failed out of ([0-9]+).*/\1/')
  passed=$((total - failed))
  if [ "$failed" -gt 0 ] || [ "$rc" -ne 0 ]; then
    echo "---- $name: failed tests (their output is in $log)" >&2
    sed -n '/The following tests FAILED:/,$p' "$log" | grep -E '^\s+[0-9]+ - ' >&2
    [ "$failed" -eq 0 ] && failed=1
  fi
  record "$name" "$passed" "$failed" "log $log"
}

# Release: everything but the runs under mpirun, which are the MPI part, and
# the ParaView reader plugin in a real ParaView (pvpython, and mpirun -np 2
# pvbatch, open sets converted in the test: tests/paraview_plugin/), which
# is the plugin part; the plugin is built with the Release build when
# paraview-dev is installed.
CTEST_ENV=()
if build build -DCMAKE_BUILD_TYPE=Release; then
  run_ctest Release build -E '^(MpiRuns|MpiVolume|ParaViewPlugin)\.'
  run_ctest MPI build -R '^(MpiRuns|MpiVolume)\.'
  if [ -f build/lib/paraview-plugins/LumoSvxReader/LumoSvxReader.so ]; then
    run_ctest plugin build -R '^ParaViewPlugin\.'
  else
    record plugin 0 0 "not built: paraview-dev is not installed"
  fi
else
  record Release 0 1 "build failed, see build/test-build.log"
  record MPI 0 0 "not run: the Release build failed"
  record plugin 0 0 "not run: the Release build failed"
fi

CTEST_ENV=(ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)
if build build-asan -DCMAKE_BUILD_TYPE=Debug -DLUMO_SANITIZE=ON; then
  run_ctest sanitizers build-asan
else
  record sanitizers 0 1 "build failed, see build-asan/test-build.log"
fi

# The parallel tests under ThreadSanitizer: the log batching and capture,
# every input form converted with one thread and with four (manifests
# compared too), and the manifest tests, whose runs write their files from
# parallel tasks into one ledger.
# The longest history: a report is matched against the suppressions by both
# of its stacks, and with the default history the earlier one of a long run
# can be lost ("failed to restore the stack"), so that a report about TBB's
# own code is not recognised as one.
CTEST_ENV=("TSAN_OPTIONS=halt_on_error=1 history_size=7 suppressions=$PWD/scripts/tsan.supp" LUMO_TEST_THREAD_COUNTS=4)
if build build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMO_TSAN=ON; then
  run_ctest TSan build-tsan -R '^(Threads|LogFiles|Manifest)'
else
  record TSan 0 1 "build failed, see build-tsan/test-build.log"
fi

# Every fuzz target for 8 seconds, two at a time (about a minute in all), so
# that a reader that crashes or breaks an invariant on its seeds or near them
# is caught on each run. Needs clang++ (libFuzzer); the builds above stay on
# the default compiler.
if command -v clang++ >/dev/null 2>&1; then
  mkdir -p build-fuzz
  LUMO_FUZZ_PARALLEL=2 bash fuzz/run.sh 8 >build-fuzz/test-fuzz.log 2>&1
  rc=$?
  ok=$(grep -c -E '^[a-z0-9_]+ +ok ' build-fuzz/test-fuzz.log)
  bad=$(grep -c -E '^[a-z0-9_]+ FAILED' build-fuzz/test-fuzz.log)
  if [ "$rc" -ne 0 ]; then
    echo "---- fuzz: failed (see build-fuzz/test-fuzz.log)" >&2
    grep -a -A5 -E '^[a-z0-9_]+ FAILED' build-fuzz/test-fuzz.log >&2 || tail -20 build-fuzz/test-fuzz.log >&2
    [ "$bad" -eq 0 ] && bad=1
  fi
  record fuzz "$ok" "$bad" "log build-fuzz/test-fuzz.log"
else
  record fuzz 0 0 "skipped: clang++ is not installed"
fi

for v in "${verdicts[@]}"; do echo "$v"; done
echo "$total_passed passed, $total_failed failed"
[ "$total_failed" -eq 0 ]
