# Opens output sets with the lumo_filter reader plugin in a real ParaView
# (pvpython, or pvbatch under mpirun) and compares what ParaView holds with
# what the test expects. Run by tests/paraview_plugin/test_paraview_plugin.cpp:
#
#   pvpython check_set.py PLUGIN JOB.json
#
# JOB.json: {"svx": path, "mode": "input" | "export" | "error" | "ranks", ...}
#   input:  "steps", "cell_type", "nodes" (x, y, z per input node), "cells"
#           (input node indices per cell, in VTK order), "array_order" (the
#           names in the order ParaView must show them), "arrays" (name ->
#           {"components", "unit", "values": {step: per node, components
#           together; null for NaN}} or "values": null to leave them),
#           "points" (the total over the sub-volumes), "partitions",
#           "remove_after_first_step" (files removed once the first step is
#           compared: the geometry files, which later steps must not read)
#   export: "pvd", the lumo_check --vtk export of the same set, read with
#           ParaView's own reader; every array, point and cell must agree;
#           "names" the arrays, "units" (when given) their units
#   error:  the set must be refused at "time" (or the first step): no data,
#           and the test looks for the message on standard error
#   ranks:  under mpirun: the totals ("points", "cells") and every rank
#           holding data ("ranks")
# Prints "OK" at the end when everything agrees (and ends normally: under
# mpirun a sys.exit on rank 0 would leave the other ranks waiting); any
# difference ends the script with status 1 and a line saying what differs.
import json
import math
import os
import sys

from paraview.simple import LoadPlugin, OpenDataFile, ProcessIdScalars
from vtkmodules.vtkCommonCore import vtkDataArray


def fail(text):
    print("MISMATCH: " + text, flush=True)
    sys.exit(1)


def same(a, b):
    if b is None:
        return isinstance(a, float) and math.isnan(a)
    return a == b


LoadPlugin(sys.argv[1], remote=False, ns=globals())
job = json.load(open(sys.argv[2]))
reader = OpenDataFile(job["svx"])
if reader is None:
    fail("no reader opens " + job["svx"])
if reader.GetXMLName() != "LumoSvxReader":
    fail("opened by " + reader.GetXMLName())
mode = job["mode"]


def data_at(proxy, t):
    proxy.UpdatePipeline(t)
    return proxy.GetClientSideObject().GetOutputDataObject(0)


if mode == "error":
    # At the step given (or the first) the set must show nothing.
    t = job.get("time")
    try:
        if t is None:
            reader.UpdatePipeline()
        else:
            reader.UpdatePipeline(float(t))
    except Exception:
        pass
    d = reader.GetClientSideObject().GetOutputDataObject(0)
    n = d.GetNumberOfPartitions() if d is not None else 0
    if n != 0:
        fail("a refused set shows %d partitions" % n)

steps = [float(s) for s in job.get("steps", [])]
if mode in ("input", "ranks") and list(reader.TimestepValues) != steps:
    fail("time steps %s, expected %s" % (list(reader.TimestepValues), steps))

if mode == "ranks":
    p = ProcessIdScalars(Input=reader)
    for t in steps:
        p.UpdatePipeline(t)
        di = p.GetDataInformation()
        if di.GetNumberOfPoints() != job["points"] or di.GetNumberOfCells() != job["cells"]:
            fail("step %g: %d points, %d cells over the ranks, expected %d, %d" %
                 (t, di.GetNumberOfPoints(), di.GetNumberOfCells(), job["points"], job["cells"]))
        lo, hi = p.PointData["ProcessId"].GetRange()
        if (lo, hi) != (0.0, float(job["ranks"] - 1)):
            fail("process ids %g to %g: not every rank holds sub-volumes" % (lo, hi))


def partitions(d):
    return [d.GetPartition(i) for i in range(d.GetNumberOfPartitions())]


def point_arrays(g):
    pd = g.GetPointData()
    return [pd.GetArray(i) for i in range(pd.GetNumberOfArrays())]


if mode == "input":
    key = {}
    for i in range(len(job["nodes"]) // 3):
        key[tuple(job["nodes"][3 * i:3 * i + 3])] = i
    want_cells = sorted(tuple(c) for c in job["cells"])
    arrays = job["arrays"]
    for t in steps:
        d = data_at(reader, t)
        if d.GetClassName() != "vtkPartitionedDataSet":
            fail("output is a " + d.GetClassName())
        parts = partitions(d)
        if len(parts) != job["partitions"]:
            fail("%d partitions, expected %d" % (len(parts), job["partitions"]))
        cells, npoints, seen_nodes = [], 0, set()
        for g in parts:
            fd = g.GetFieldData()
            if fd.GetArray("sub_volume") is None or fd.GetArray("sub_volume_box") is None:
                fail("a partition without its sub_volume number and box")
            box = [fd.GetArray("sub_volume_box").GetComponent(0, c) for c in range(6)]
            names = [a.GetName() for a in point_arrays(g)]
            if names != job["array_order"]:
                fail("arrays %s, expected %s" % (names, job["array_order"]))
            pts = g.GetPoints()
            ids = []
            for j in range(g.GetNumberOfPoints()):
                p = pts.GetPoint(j)
                if p not in key:
                    fail("point %s is no node of the input" % (p,))
                ids.append(key[p])
            seen_nodes.update(ids)
            npoints += len(ids)
            for c in range(g.GetNumberOfCells()):
                if g.GetCellType(c) != job["cell_type"]:
                    fail("cell type %d, expected %d" % (g.GetCellType(c), job["cell_type"]))
                cp = g.GetCell(c).GetPointIds()
                # A cell lies in the sub-volume of its first node (a
                # pyramid's apex, last in VTK's order).
                first = pts.GetPoint(cp.GetId(4 if job["cell_type"] == 14 else 0))
                if not all(box[a] <= first[a] <= box[a + 3] for a in range(3)):
                    fail("the first node %s of a cell lies outside its sub-volume's box %s" % (first, box))
                cells.append(tuple(ids[cp.GetId(q)] for q in range(cp.GetNumberOfIds())))
            for a in point_arrays(g):
                want = arrays[a.GetName()]
                nc = want["components"]
                if a.GetNumberOfComponents() != nc:
                    fail("%s has %d components, expected %d" % (a.GetName(), a.GetNumberOfComponents(), nc))
                unit = a.GetInformation().Get(vtkDataArray.UNITS_LABEL())
                if (unit or "") != want["unit"]:
                    fail("%s has the unit %r, expected %r" % (a.GetName(), unit, want["unit"]))
                if want["unit"]:
                    u = fd.GetAbstractArray(a.GetName() + "_unit")
                    if u is None or u.GetValue(0) != want["unit"]:
                        fail("no field data %s_unit = %s" % (a.GetName(), want["unit"]))
                if want["values"] is None:
                    continue
                vals = want["values"][str(int(t))]
                for j, node in enumerate(ids):
                    for q in range(nc):
                        got = a.GetComponent(j, q)
                        exp = vals[node * nc + q]
                        if not same(got, exp):
                            fail("step %g: %s[%d] of input node %d is %r, expected %r" %
                                 (t, a.GetName(), q, node, got, exp))
        if sorted(cells) != want_cells:
            fail("step %g: the cells (%d) are not those of the input (%d)" % (t, len(cells), len(want_cells)))
        if npoints != job["points"]:
            fail("step %g: %d points, expected %d" % (t, npoints, job["points"]))
        if len(seen_nodes) != len(key) - job.get("unused_nodes", 0):
            fail("step %g: %d input nodes shown, expected %d" % (t, len(seen_nodes), len(key)))
        di = reader.GetDataInformation()
        if di.GetNumberOfCells() != len(want_cells):
            fail("data information: %d cells" % di.GetNumberOfCells())
        # The geometry is read once: later steps read only values.
        for f in job.get("remove_after_first_step", []):
            if os.path.exists(f):
                os.remove(f)

if mode == "export":
    from vtkmodules.util.numpy_support import vtk_to_numpy
    import numpy as np
    other = OpenDataFile(job["pvd"])
    if list(reader.TimestepValues) != list(other.TimestepValues):
        fail("time steps %s, the export's %s" % (list(reader.TimestepValues), list(other.TimestepValues)))
    for t in reader.TimestepValues:
        d = data_at(reader, t)
        e = data_at(other, t)
        parts = partitions(d)
        # ParaView's reader of the export appends its pieces in order.
        pts = np.concatenate([vtk_to_numpy(g.GetPoints().GetData()) for g in parts])
        if not np.array_equal(pts, vtk_to_numpy(e.GetPoints().GetData())):
            fail("step %g: the points differ from the export's" % t)
        conn, base, types = [], 0, []
        for g in parts:
            conn.append(vtk_to_numpy(g.GetCells().GetConnectivityArray()).astype(np.int64) + base)
            types.append(vtk_to_numpy(g.GetCellTypesArray()))
            base += g.GetNumberOfPoints()
        if not np.array_equal(np.concatenate(conn), vtk_to_numpy(e.GetCells().GetConnectivityArray())):
            fail("step %g: the cells differ from the export's" % t)
        if not np.array_equal(np.concatenate(types), vtk_to_numpy(e.GetCellTypesArray())):
            fail("step %g: the cell types differ from the export's" % t)
        names = [a.GetName() for a in point_arrays(parts[0])]
        enames = [a.GetName() for a in point_arrays(e)]
        if names != enames or names != job["names"]:
            fail("arrays %s, the export's %s, expected %s" % (names, enames, job["names"]))
        for i, name in enumerate(names):
            if "units" in job:
                got = [x.GetInformation().Get(vtkDataArray.UNITS_LABEL()) for x in
                       (parts[0].GetPointData().GetArray(name), e.GetPointData().GetArray(name))]
                if got != [job["units"][i]] * 2:
                    fail("%s: units %s (plugin, export), expected %s" % (name, got, job["units"][i]))
                fd = e.GetFieldData().GetAbstractArray(name + "_unit")
                if fd is None or fd.GetValue(0) != job["units"][i]:
                    fail("the export has no field data %s_unit = %s" % (name, job["units"][i]))
            mine = np.concatenate([vtk_to_numpy(g.GetPointData().GetArray(name)) for g in parts])
            theirs = vtk_to_numpy(e.GetPointData().GetArray(name))
            if mine.shape != theirs.shape or not np.array_equal(mine, theirs, equal_nan=True):
                fail("step %g: %s differs from the export's" % (t, name))
print("OK")
