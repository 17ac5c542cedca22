#!/usr/bin/env bash
# Whole-run benchmark of VTK input: a box of N^3 hexahedra (default 100^3,
# 1M) with a point scalar, a point vector and a cell scalar, written by
# VTK's own writer (pvpython) as .vtu raw-appended, zlib-compressed
# appended, base64-appended and ASCII, and as legacy ASCII and binary .vtk;
# each converted by build/lumo_filter (n_layer 3,
# layout 2) and read by VTK's vtkXMLUnstructuredGridReader (or
# vtkUnstructuredGridReader) in pvpython,
# against the I/O floor of the same round (`cat` of the input, one `dd` of
# the bytes written) and the parallel write floor (bench/files_floor). Warm
# page cache: every input is read once beforehand. (VTK 9.2's reader with
# Debian 12's expat fails on the raw-appended file: the appended bytes reach
# its XML parser. The base64-appended file is the comparison for it.)
#
# Usage: bash bench/run_vtk.sh [WORKDIR]
# Environment: N (default 100), THREADS (default "1 15"), ROUNDS (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-/tmp/lumo_bench}
n=${N:-100}
threads=${THREADS:-1 15}
rounds=${ROUNDS:-3}
command -v pvpython >/dev/null || { echo "run_vtk: pvpython is needed" >&2; exit 1; }
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j 6 --target lumo_filter files_floor >/dev/null
mkdir -p "$work"
export FILTER_LOGFILE=$work/bench_vtk.log FILTER_ERRFILE=$work/bench_vtk.err
source bench/floor.sh
in=$work/in_vtk_$n
if [ ! -f "$in/legacy_binary.vtk" ]; then
  mkdir -p "$in"
  pvpython - "$in" "$n" <<'PY'
import sys
import numpy as np
from vtkmodules.util.numpy_support import numpy_to_vtk
from vtkmodules.vtkCommonCore import vtkPoints
from vtkmodules.vtkCommonDataModel import vtkUnstructuredGrid, vtkCellArray
from vtkmodules.vtkIOXML import vtkXMLUnstructuredGridWriter
out, n = sys.argv[1], int(sys.argv[2])
m = n + 1
k, j, i = np.meshgrid(np.arange(m), np.arange(m), np.arange(m), indexing="ij")
xyz = np.stack([i.ravel(), j.ravel(), k.ravel()], axis=1).astype(np.float32) / n
ck, cj, ci = np.meshgrid(np.arange(n), np.arange(n), np.arange(n), indexing="ij")
b = (ci + m * (cj + m * ck)).ravel()
conn = np.stack([b, b + 1, b + 1 + m, b + m, b + m * m, b + 1 + m * m, b + 1 + m + m * m, b + m + m * m], axis=1)
g = vtkUnstructuredGrid()
p = vtkPoints(); p.SetData(numpy_to_vtk(xyz, deep=True)); g.SetPoints(p)
ca = vtkCellArray()
ca.SetData(numpy_to_vtk(np.arange(0, 8 * len(b) + 1, 8, dtype=np.int64), deep=True),
           numpy_to_vtk(conn.ravel().astype(np.int64), deep=True))
g.SetCells(12, ca)
def arr(name, a):
    v = numpy_to_vtk(a, deep=True); v.SetName(name); return v
g.GetPointData().AddArray(arr("pressure", (xyz[:, 0] + 2 * xyz[:, 1] + 3 * xyz[:, 2]).astype(np.float32)))
g.GetPointData().AddArray(arr("velocity", np.stack([xyz[:, 1], -xyz[:, 0], xyz[:, 2]], axis=1).astype(np.float32)))
g.GetCellData().AddArray(arr("density", np.arange(len(b), dtype=np.float32)))
for name, mode, comp in [("raw", "Appended", None), ("zlib", "Appended", "ZLib"), ("ascii", "Ascii", None),
                         ("base64", "Appended", None)]:
    w = vtkXMLUnstructuredGridWriter(); w.SetInputData(g); w.SetFileName(f"{out}/{name}.vtu")
    getattr(w, "SetDataModeTo" + mode)(); w.SetEncodeAppendedData(1 if name == "base64" else 0)
    w.SetHeaderTypeToUInt64()
    getattr(w, "SetCompressorTypeTo" + comp)() if comp else w.SetCompressorTypeToNone()
    w.Write()
from vtkmodules.vtkIOLegacy import vtkUnstructuredGridWriter
for name, binary in [("legacy_ascii", False), ("legacy_binary", True)]:
    w = vtkUnstructuredGridWriter(); w.SetInputData(g); w.SetFileName(f"{out}/{name}.vtk")
    w.SetFileTypeToBinary() if binary else w.SetFileTypeToASCII()
    w.Write()
PY
fi
cat >"$work/vtk_read.py" <<'PY'
import sys, time
from vtkmodules.vtkIOXML import vtkXMLUnstructuredGridReader
from vtkmodules.vtkIOLegacy import vtkUnstructuredGridReader
t0 = time.time()
r = vtkUnstructuredGridReader() if sys.argv[1].endswith(".vtk") else vtkXMLUnstructuredGridReader()
r.SetFileName(sys.argv[1]); r.Update()
assert r.GetOutput().GetNumberOfCells() > 0
print("%.3f" % (time.time() - t0))
PY
echo "load: $(uptime)"
for f in raw.vtu zlib.vtu ascii.vtu base64.vtu legacy_ascii.vtk legacy_binary.vtk; do
  file=$in/$f
  cat "$file" >/dev/null
  vtk_times=()
  for ((r = 0; r < rounds; r++)); do
    vtk_times+=("$(pvpython "$work/vtk_read.py" "$file" 2>/dev/null || echo failed)")
  done
  echo "$f ($(du -h "$file" | cut -f1)): VTK reader ${vtk_times[*]} s"
  for t in $threads; do
    param=$work/vtk_$f.param
    out=$work/out_vtk_$f
    printf 'in_dir=%s\nvtk_file=%s\nout_dir=%s\nout_prefix=v\nn_layer=3\nfile_type=2\n' "$in" "$f" "$out" >"$param"
    echo "  lumo_filter $t threads: $(run_rounds "$rounds" "$t" "$param" "$out" "$work/vtk.stderr" "$file")"
  done
  rm -rf "$out" && mkdir -p "$out" && build/lumo_filter --quiet "$param" >/dev/null
  build/files_floor "$out" "$work/files_floor_vtk" 2>&1 | sed 's/^/  /'
done
