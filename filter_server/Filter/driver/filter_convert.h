// The conversion driver: one conversion pass (or one per element type).
#pragma once

#include "core/fparam.h"
#include "core/volume_model.h"

namespace lumo {

class InputReader;  // input/reader.h

// The whole run through the reader in (input/reader.h): open, describe,
// then each block's passes (one block but for a multi-block input), then
// close. 0 when every pass ran to its end, 1 when one stopped on a logged
// error.
int convert_run(const Fparam& fp, Model& m, InputReader& in);
// The same with the reader the parameters name.
int filter_convert(const Fparam& fp, Model& m);

// The process entry, without the process: returns the exit status. With a
// manifest writer, every committed output set gets its manifest.
int filter_main(int argc, char** argv);
int filter_main(int argc, char** argv, ManifestWriter write_manifest);

}  // namespace lumo
