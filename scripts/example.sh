#!/usr/bin/env bash
# Builds the converter and the checker, generates the bundled examples (one
# input of every form: UCD binary, UCD ASCII in both forms, STL ASCII and
# binary, an AVS field grid, PLOT3D), converts each examples/*.param and
# checks every result with lumo_check and
# renders a picture of the UCD binary example in ParaView through the reader
# plugin.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target lumo_filter lumo_check make_example
rm -rf out/example
build/make_example out/example/input
# Both logs of every run go to out/example (the closing line names them).
for param in examples/*.param; do
  name=$(basename "$param" .param)
  out_dir=$(sed -n 's/^out_dir=//p' "$param")
  prefix=$(sed -n 's/^out_prefix=//p' "$param")
  mkdir -p "$out_dir"
  # --strict: an example must not draw a parameter warning; --quiet keeps
  # the lines some readers print on standard output off the terminal (on a
  # terminal each run still closes with its line of totals).
  if ! build/lumo_filter --strict --quiet --log-dir out/example "$param"; then
    echo "conversion of $param failed" >&2
    exit 1
  fi
  if ! build/lumo_check "$out_dir/$prefix.svx" >"out/example/check_$name.txt"; then
    cat "out/example/check_$name.txt" >&2
    echo "lumo_check found problems in $out_dir/$prefix.svx; see out/example/check_$name.txt" >&2
    exit 1
  fi
  echo "$param -> $out_dir/$prefix.svx: checked, no problems (out/example/check_$name.txt)"
done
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
echo "logs: out/example/lumo_filter.log.0000, out/example/lumo_filter.err.0000"
