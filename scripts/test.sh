#!/usr/bin/env bash
# Builds and runs the whole test suite twice, a normal optimised build and an
# AddressSanitizer + UndefinedBehaviorSanitizer build, then the tests of the
# parallel work in a ThreadSanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
# The MPI runs (tests/Filter/test_mpi_runs.cpp, built when Open MPI is
# there) start mpirun --oversubscribe themselves; as root Open MPI wants
# these two as well.
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMO_TESTS=ON >/dev/null
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs")
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMO_SANITIZE=ON -DLUMO_TESTS=ON >/dev/null
cmake --build build-asan -j "$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --output-on-failure -j "$jobs")
# The parallel tests under ThreadSanitizer: the log batching and capture,
# every input form converted with one thread and with four (manifests
# compared too), and the manifest tests, whose runs write their files from
# parallel tasks into one ledger.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMO_TSAN=ON -DLUMO_TESTS=ON >/dev/null
cmake --build build-tsan -j "$jobs"
# The longest history: a report is matched against the suppressions by both
# of its stacks, and with the default history the earlier one of a long run
# can be lost ("failed to restore the stack"), so that a report about TBB's
# own code is not recognised as one.
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 history_size=7 suppressions=$PWD/../scripts/tsan.supp" LUMO_TEST_THREAD_COUNTS=4 \
  ctest --output-on-failure -j "$jobs" -R '^(Threads|LogFiles|Manifest)')
# Every fuzz target for 8 seconds, two at a time (about a minute in all), so
# that a reader that crashes or breaks an invariant on its seeds or near them
# is caught on each run. Needs clang++ (libFuzzer); the builds above stay on
# the default compiler.
if command -v clang++ >/dev/null 2>&1; then
  LUMO_FUZZ_PARALLEL=2 bash fuzz/run.sh 8
fi
