#!/usr/bin/env bash
# Builds the converter, generates the bundled example (a small UCD binary time
# series of hexahedra with a scalar and a 3-vector) and converts it in each
# output layout.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target lumo_filter make_example
rm -rf out/example
mkdir -p out/example/input out/example/layout0 out/example/layout1 out/example/layout2
build/make_example out/example/input
export FILTER_LOGFILE=out/example/lumo_filter.log FILTER_ERRFILE=out/example/lumo_filter.err
for layout in 0 1 2; do
  if ! build/lumo_filter "examples/example_layout${layout}.param"; then
    echo "conversion of layout ${layout} failed; see out/example/lumo_filter.err.0000" >&2
    exit 1
  fi
done
awk '/total number of (grids|elements|sub-volumes|steps)/ { n[++k] = $NF } END { printf "totals: %d nodes, %d elements, %d sub-volumes, %d steps\n", n[1], n[2], n[3], n[4] }' out/example/lumo_filter.log.0000
echo "output: out/example/layout0 (one set of files per sub-volume), out/example/layout1 (packed), out/example/layout2 (combined)"
echo "logs:   out/example/lumo_filter.log.0000, out/example/lumo_filter.err.0000"
