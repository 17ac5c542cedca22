#!/usr/bin/env bash
# Builds the converter and the checker, generates the bundled example (a
# small UCD binary time series of hexahedra with a scalar and a 3-vector),
# converts it in each output layout and checks every result with lumo_check.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target lumo_filter lumo_check make_example
rm -rf out/example
mkdir -p out/example/input out/example/layout0 out/example/layout1 out/example/layout2
build/make_example out/example/input
export FILTER_LOGFILE=out/example/lumo_filter.log FILTER_ERRFILE=out/example/lumo_filter.err
for layout in 0 1 2; do
  # Each run closes with one line of totals on standard error.
  if ! build/lumo_filter "examples/example_layout${layout}.param"; then
    echo "conversion of layout ${layout} failed; see out/example/lumo_filter.err.0000" >&2
    exit 1
  fi
  if ! build/lumo_check "out/example/layout${layout}/example.svx" >"out/example/check_layout${layout}.txt"; then
    cat "out/example/check_layout${layout}.txt" >&2
    echo "lumo_check found problems in layout ${layout}; see out/example/check_layout${layout}.txt" >&2
    exit 1
  fi
done
echo "checked: out/example/check_layout0.txt, out/example/check_layout1.txt, out/example/check_layout2.txt (no problems)"
echo "output:  out/example/layout0/example.svx (one set of files per sub-volume),"
echo "         out/example/layout1/example.svx (packed), out/example/layout2/example.svx (combined)"
logs=out/example/lumo_filter.log.0000
[ -f out/example/lumo_filter.err.0000 ] && logs="$logs, out/example/lumo_filter.err.0000"
echo "logs:    $logs"
