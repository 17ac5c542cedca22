#!/usr/bin/env bash
# Opening a converted set in ParaView: the reader plugin against `cat` of
# the files it reads and against ParaView's own reader of the lumo_check
# --vtk export of the same set. The 1M-hexahedra set of bench/run.sh
# (3 steps, a scalar and a 3-vector, n_layer 3) in layouts 0 and 2; every
# round on a warm page cache, in the same loop: the plugin's open of step 1
# (OpenDataFile to data in memory) and of step 2 (values only), `cat` of
# the files of step 1 (geometry and values) and of step 2's value files,
# and the .pvd of the export, steps 1 and 2. Then the export's two forms:
# size on disk and time of lumo_check --vtk (which checks the set first).
# Usage: bash bench/run_paraview.sh [WORKDIR] [N] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-/tmp/lumo_bench_paraview}
n=${2:-100}
rounds=${3:-3}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j 6 --target lumo_filter lumo_check gen_hex_ucd LumoSvxReader >/dev/null
plugin=build/lib/paraview-plugins/LumoSvxReader/LumoSvxReader.so
pvpython=$(command -v pvpython)
mkdir -p "$work"
export FILTER_LOGFILE=$work/bench.log FILTER_ERRFILE=$work/bench.err
in=$work/in_$n
[ -f "$in/hex_00003.inp" ] || { mkdir -p "$in"; build/gen_hex_ucd "$in" "$n" "$n" "$n" 3 >/dev/null; }
now() { date +%s.%N; }
echo "load before: $(uptime)"
for ft in 0 2; do
  out=$work/out_T$ft vtk=$work/vtk_T$ft
  if [ ! -f "$out/b.svx" ]; then
    rm -rf "$out"; mkdir -p "$out"
    cat > "$work/p.param" <<P
in_dir=$in
in_prefix=hex_
in_suffix=.inp
start_step=1
end_step=3
n_layer=3
out_dir=$out
out_prefix=b
file_type=$ft
P
    build/lumo_filter "$work/p.param" 2>/dev/null
  fi
  [ -f "$vtk/b.pvd" ] || build/lumo_check --vtk "$vtk" "$out/b.svx" >/dev/null
  if [ "$ft" = 0 ]; then
    first=("$out"/b_???????_???????_coord.dat "$out"/b_???????_???????_connect.dat "$out"/b_00001_*_value.dat)
    next=("$out"/b_00002_*_value.dat)
  else
    first=("$out/b_coord.dat" "$out/b_connect.dat" "$out/b_00001_value.dat")
    next=("$out/b_00002_value.dat")
  fi
  bytes=$(cat "${first[@]}" | wc -c)
  cat "${first[@]}" "${next[@]}" "$vtk"/* >/dev/null  # warm cache
  for r in $(seq "$rounds"); do
    t0=$(now); cat "${first[@]}" >/dev/null; t1=$(now); cat "${next[@]}" >/dev/null; t2=$(now)
    times=$("$pvpython" bench/paraview_open.py "$plugin" "$out/b.svx" "$vtk/b.pvd" 2>/dev/null | tail -1)
    printf "file_type %s round %s: %s | cat step 1 %.3f s (%d MiB) cat step 2 values %.3f s\n" "$ft" "$r" "$times" \
      "$(echo "$t1 - $t0" | bc -l)" $((bytes / 1048576)) "$(echo "$t2 - $t1" | bc -l)"
  done
  set_mib=$(( $(du -sb "$out" | cut -f1) / 1048576 ))
  for form in inline appended; do
    d=$work/vtkform_$form; rm -rf "$d"
    extra=(); [ "$form" = appended ] && extra=(--vtk-appended)
    t0=$(now); build/lumo_check --vtk "$d" "${extra[@]}" "$out/b.svx" >/dev/null; t1=$(now)
    printf "file_type %s export %-8s: %d MiB (the set: %d MiB), lumo_check --vtk %.2f s\n" "$ft" "$form" \
      $(( $(du -sb "$d" | cut -f1) / 1048576 )) "$set_mib" "$(echo "$t1 - $t0" | bc -l)"
    rm -rf "$d"
  done
done
# Each rank its share: layout 2 under mpirun -np 1, 2, 4 pvbatch (plugin only).
if command -v mpirun >/dev/null 2>&1 && command -v pvbatch >/dev/null 2>&1; then
  for np in 1 2 4; do
    t=$(OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 mpirun -np "$np" --oversubscribe \
        "$(command -v pvbatch)" bench/paraview_open.py "$plugin" "$work/out_T2/b.svx" 2>/dev/null | grep plugin_first | tail -1)
    echo "file_type 2 pvbatch -np $np: $t"
  done
fi
echo "load after: $(uptime)"
