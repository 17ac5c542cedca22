# Times, in one pvpython, what a user waits for: OpenDataFile of a set's
# summary through the reader plugin until the first step's data is in
# memory, then the second step (values alone: the geometry is kept), and the
# same for ParaView's own reader of the lumo_check --vtk export (.pvd).
#   pvpython bench/paraview_open.py PLUGIN SVX PVD
# Prints "plugin_first S plugin_next S pvd_first S pvd_next S points N".
import sys
import time

from paraview.simple import Delete, LoadPlugin, OpenDataFile

LoadPlugin(sys.argv[1], remote=False, ns=globals())


def timed(path):
    t0 = time.perf_counter()
    r = OpenDataFile(path)
    steps = r.TimestepValues
    r.UpdatePipeline(steps[0])
    t1 = time.perf_counter()
    r.UpdatePipeline(steps[1])
    t2 = time.perf_counter()
    n = r.GetDataInformation().GetNumberOfPoints()
    Delete(r)
    return t1 - t0, t2 - t1, n


pf, pn, n = timed(sys.argv[2])
out = "plugin_first %.3f plugin_next %.3f" % (pf, pn)
if len(sys.argv) > 3:
    vf, vn, m = timed(sys.argv[3])
    out += " pvd_first %.3f pvd_next %.3f" % (vf, vn)
    if m != n:
        out += " POINTS_DIFFER %d %d" % (n, m)
print(out + " points %d" % n, flush=True)
