// The manifest of an output set: P.manifest.json beside the summary P.svx,
// written once the set is committed. It names the tool, the run, the inputs
// and their forms, the mesh, the components, the value order and every
// output file with its size and XXH3-64 checksum. Only the entry links this
// module; readers and writers fill the run record it reads.
#pragma once

#include <string>

#include "core/run_record.h"
#include "manifest/schema.h"

namespace lumo {

// "<out_dir>/<prefix>.manifest.json"
std::string manifest_name(const SetRecord& set);

// Writes the manifest of set under a temporary name and renames it into
// place: one JSON object, two-space indent, one line per output file, which
// is written entry by entry (a set can hold millions of files). Done, or failed after "can not write %s.\n" (or "can not open %s.\n") and
// "write_manifest error.\n" in the error log.
lumo::Status write_set_manifest(const RunRecord& run, const SetRecord& set);

}  // namespace lumo
