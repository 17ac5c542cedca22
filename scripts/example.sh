#!/usr/bin/env bash
# Builds the converter and the checker, generates the bundled example (a
# small UCD binary time series of hexahedra with a scalar and a 3-vector),
# converts it in each output layout, checks every result with lumo_check and
# renders a picture of it in ParaView through the reader plugin.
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
# A picture of the example through the ParaView reader plugin (built when
# paraview-dev is installed), rendered without a display.
plugin=build/lib/paraview-plugins/LumoSvxReader/LumoSvxReader.so
if ! command -v pvpython >/dev/null 2>&1 || ! command -v xvfb-run >/dev/null 2>&1; then
  echo "picture: skipped (pvpython or xvfb-run is not installed)"
elif ! cmake --build build -j "$(nproc)" --target LumoSvxReader >/dev/null 2>&1 || [ ! -f "$plugin" ]; then
  echo "picture: skipped (the ParaView plugin is not built: paraview-dev is not installed)"
elif xvfb-run -a pvpython examples/screenshot.py "$plugin" out/example/layout0/example.svx \
       out/example/example.png >out/example/screenshot.log 2>&1; then
  echo "picture: out/example/example.png (ParaView, through the plugin $plugin)"
else
  echo "picture: failed; see out/example/screenshot.log" >&2
  exit 1
fi
logs=out/example/lumo_filter.log.0000
[ -f out/example/lumo_filter.err.0000 ] && logs="$logs, out/example/lumo_filter.err.0000"
echo "logs:    $logs"
