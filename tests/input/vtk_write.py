# Writes a mesh given as text with a VTK writer nobody here wrote: VTK's
# own (run by pvpython) or meshio (run by /usr/bin/python3). The tests call
# it at test time:  vtk_write.py MESH.txt OUT KIND [OPTION...]
#   MESH.txt: "points N" and N lines x y z; "cells E" and E lines
#             vtk_type id...; "point NAME NCOMP TYPE" / "cell NAME NCOMP TYPE"
#             and one line of values per tuple.
#   KIND: vtu, vtk, pvtu (pvpython) or meshio-vtu, meshio-vtk.
#   OPTION: ascii binary appended raw zlib lz4 lzma uint64 v42 pieces=N
import sys

def read_mesh(path):
    pts, cells, pdata, cdata = [], [], [], []
    lines = open(path).read().split("\n")
    i = 0
    while i < len(lines):
        w = lines[i].split()
        i += 1
        if not w:
            continue
        if w[0] == "points":
            n = int(w[1]); pts = [list(map(float, l.split())) for l in lines[i:i + n]]; i += n
        elif w[0] == "cells":
            n = int(w[1]); cells = [list(map(int, l.split())) for l in lines[i:i + n]]; i += n
        else:
            n = len(pts) if w[0] == "point" else len(cells)
            vals = [list(map(float, l.split())) for l in lines[i:i + n]]; i += n
            (pdata if w[0] == "point" else cdata).append((w[1], int(w[2]), w[3], vals))
    return pts, cells, pdata, cdata

pts, cells, pdata, cdata = read_mesh(sys.argv[1])
out, kind, opts = sys.argv[2], sys.argv[3], sys.argv[4:]

if kind.startswith("meshio"):
    import numpy as np
    import meshio
    names = {5: "triangle", 9: "quad", 10: "tetra", 12: "hexahedron", 13: "wedge", 14: "pyramid"}
    blocks, order = [], []
    for c in cells:  # meshio groups cells by type in blocks, in order of first appearance
        if not blocks or blocks[-1][0] != names[c[0]]:
            blocks.append((names[c[0]], []))
        blocks[-1][1].append(c[1:])
    dt = {"Float32": np.float32, "Float64": np.float64, "Int32": np.int32, "Int64": np.int64}
    point_data = {n: np.array(v, dtype=dt[t]).reshape(len(v), k) if k > 1 else np.array([x[0] for x in v], dtype=dt[t])
                  for n, k, t, v in pdata}
    cell_data = {}
    for n, k, t, v in cdata:
        arr, pos = [], 0
        for b in blocks:
            part = v[pos:pos + len(b[1])]; pos += len(b[1])
            arr.append(np.array(part, dtype=dt[t]).reshape(len(part), k) if k > 1 else np.array([x[0] for x in part], dtype=dt[t]))
        cell_data[n] = arr
    m = meshio.Mesh(np.array(pts, dtype=np.float64 if "f64" in opts else np.float32), [(b[0], np.array(b[1])) for b in blocks],
                    point_data=point_data, cell_data=cell_data)
    if kind == "meshio-vtu":
        comp = "zlib" if "zlib" in opts else "lzma" if "lzma" in opts else None
        meshio.vtu.write(out, m, binary="ascii" not in opts, compression=comp)
    else:
        meshio.vtk.write(out, m, binary="ascii" not in opts, fmt_version="4.2" if "v42" in opts else "5.1")
    sys.exit(0)

from vtkmodules.vtkCommonDataModel import vtkUnstructuredGrid
from vtkmodules.vtkCommonCore import vtkPoints, vtkFloatArray, vtkDoubleArray, vtkIntArray, vtkTypeInt64Array
from vtkmodules.vtkIOXML import vtkXMLUnstructuredGridWriter
from vtkmodules.vtkIOLegacy import vtkUnstructuredGridWriter

def array(name, k, t, vals):
    a = {"Float32": vtkFloatArray, "Float64": vtkDoubleArray, "Int32": vtkIntArray, "Int64": vtkTypeInt64Array}[t]()
    a.SetName(name); a.SetNumberOfComponents(k)
    for v in vals:
        a.InsertNextTuple(v)
    return a

g = vtkUnstructuredGrid(); p = vtkPoints()
if "f64" in opts:
    p.SetDataTypeToDouble()
for x in pts:
    p.InsertNextPoint(*x)
g.SetPoints(p)
for c in cells:
    g.InsertNextCell(c[0], len(c) - 1, c[1:])
for n, k, t, v in pdata:
    g.GetPointData().AddArray(array(n, k, t, v))
for n, k, t, v in cdata:
    g.GetCellData().AddArray(array(n, k, t, v))

if kind == "vtk":
    w = vtkUnstructuredGridWriter()
    w.SetFileTypeToBinary() if "binary" in opts else w.SetFileTypeToASCII()
    if "v42" in opts and hasattr(w, "SetFileVersion"):
        w.SetFileVersion(42)
else:
    if kind == "pvtu":
        from vtkmodules.vtkIOParallelXML import vtkXMLPUnstructuredGridWriter
        w = vtkXMLPUnstructuredGridWriter()
    else:
        w = vtkXMLUnstructuredGridWriter()
    if kind == "pvtu":
        n = int([o for o in opts if o.startswith("pieces=")][0].split("=")[1])
        w.SetNumberOfPieces(n); w.SetStartPiece(0); w.SetEndPiece(n - 1)
    if "ascii" in opts: w.SetDataModeToAscii()
    elif "binary" in opts: w.SetDataModeToBinary()
    else: w.SetDataModeToAppended()
    w.SetEncodeAppendedData(0 if "raw" in opts else 1)
    w.SetHeaderTypeToUInt64() if "uint64" in opts else w.SetHeaderTypeToUInt32()
    if "zlib" in opts: w.SetCompressorTypeToZLib()
    elif "lz4" in opts: w.SetCompressorTypeToLZ4()
    elif "lzma" in opts: w.SetCompressorTypeToLZMA()
    else: w.SetCompressorTypeToNone()
w.SetInputData(g)
w.SetFileName(out)
if not w.Write():
    sys.exit(1)
