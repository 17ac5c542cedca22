// The conversion driver: one conversion pass (or one per element type).
#pragma once

#include "core/fparam.h"
#include "core/volume_model.h"

// Runs the conversion; returns 0 when every pass ran to its end and 1 when a
// pass stopped on a logged error.
int filter_convert(const Fparam& fp, Model& m);

// The process entry, without the process: returns the exit status. With a
// manifest writer, every committed output set gets its manifest.
int filter_main(int argc, char** argv);
int filter_main(int argc, char** argv, ManifestWriter write_manifest);
