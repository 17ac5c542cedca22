// The life of an output set's records in a run: begun, each pass noted,
// dropped or ended, gathered from the ranks and committed with its manifest.
#pragma once

#include "core/status.h"

#include "core/fparam.h"
#include "core/run_record.h"
#include "core/volume_model.h"

namespace lumo {

// A new output set begins: drops the records of the one before.
void begin_output_set(RunRecord& run, const Fparam& fp);
// Adds the mesh, components and value order of the pass that just ended
// (before the model is released).
void note_pass(RunRecord& run, const Fparam& fp, const Model& m);
// The set begun will not be written after all (its input turned out to be
// converted as several sets): the inputs it read belong to every set.
void drop_output_set(RunRecord& run);
// Every pass of the set ended well: it waits for the run's commit.
void end_output_set(RunRecord& run);
// The run's commit, before the summaries are renamed into place (the
// rename is the run's last act): every finished set gets its manifest (when
// the entry gave a writer), the summary listed under its final name. Done, or
// failed after the writer's message (the first failure ends it).
lumo::Status commit_output_sets(RunRecord& run);

// The ranks of an MPI run each recorded what they read and wrote: the
// inputs of their own steps, their own files and byte ranges. Before the
// manifests, every rank sends its records to rank 0, which then holds the
// records one process would have: the inputs in the order of the steps
// (rank after rank), every rank's output files with their checksums, and
// the files that several ranks wrote in part (the combined and packed
// files) hashed whole from disk, every writer having closed them. Every
// rank calls it at the same point, after the last write of the run. One
// process: nothing to do. Done, or failed after the message in the error log.
lumo::Status gather_output_sets(RunRecord& run);

}  // namespace lumo
