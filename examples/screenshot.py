# Renders the bundled example through the reader plugin: the set opened as
# ParaView opens it (File > Open of example.svx), cut open by a plane and
# coloured by pressure, with velocity arrows, at the last step.
#   xvfb-run -a pvpython examples/screenshot.py PLUGIN SVX PNG
import sys

from paraview.simple import (Clip, ColorBy, CreateView, Glyph, LoadPlugin, OpenDataFile, SaveScreenshot, Show,
                             Text)

LoadPlugin(sys.argv[1], remote=False, ns=globals())
reader = OpenDataFile(sys.argv[2])
last = reader.TimestepValues[-1]
view = CreateView("RenderView")
view.ViewSize = [1000, 700]
view.ViewTime = last
view.OrientationAxesVisibility = 1
clip = Clip(Input=reader)
clip.ClipType = "Plane"
reader.UpdatePipeline(last)
bounds = reader.GetDataInformation().GetBounds()
clip.ClipType.Origin = [(bounds[0] + bounds[1]) / 2, (bounds[2] + bounds[3]) / 2, (bounds[4] + bounds[5]) / 2]
clip.ClipType.Normal = [1.0, 1.0, 0.0]
shown = Show(clip, view)
ColorBy(shown, ("POINTS", "pressure"))
shown.RescaleTransferFunctionToDataRange(True, False)
shown.SetScalarBarVisibility(view, True)
arrows = Glyph(Input=reader, GlyphType="Arrow")
arrows.OrientationArray = ["POINTS", "velocity"]
arrows.ScaleArray = ["POINTS", "velocity"]
arrows.ScaleFactor = 0.06
arrows.GlyphMode = "Every Nth Point"
arrows.Stride = 13
glyphs = Show(arrows, view)
ColorBy(glyphs, None)
glyphs.DiffuseColor = [0.2, 0.2, 0.2]
title = Text(Text="%s, step %d: pressure, velocity" % (sys.argv[2].split("/")[-1], int(last)))
Show(title, view).FontSize = 14
view.CameraPosition = [11.0, -7.0, 9.0]
view.CameraFocalPoint = [2.0, 2.0, 2.0]
view.CameraViewUp = [0.0, 0.0, 1.0]
view.ResetCamera()
SaveScreenshot(sys.argv[3], view, ImageResolution=[1000, 700])
print("wrote " + sys.argv[3])
