// One run's hold on its output set (everything written under out_dir and
// out_prefix): a lock that keeps a second run out for the whole run, the
// removal of the old summaries just before the first output write (so that
// a run that stops before writing leaves a committed set as it was), and
// the commit that renames the new summaries into place once every pass has
// ended well and every manifest is in place. A reader takes a set whose
// summary is there as whole, so a run that fails or is killed leaves no
// summary of its prefix behind.
#pragma once

#include <string>

#include "core/fparam.h"

namespace lumo {

struct InputShape;  // volume_model.h

struct OutputSetRun {
  std::string dir, prefix;  // out_dir and out_prefix as the run began
  bool per_type = false;    // mixed element types: summaries "NN-<prefix>.svx"
  std::string lock_path;    // "<dir>/<prefix>.lock"
  int lock_fd = -1;         // held (flock) until output_set_release
  bool owned = false;       // begun: the temporaries left at the end are this run's
  bool cleared = false;     // the old summaries are gone: what is left at the end is this run's
  bool committed = false;   // every summary renamed into place
};

// Takes the lock "<out_dir>/<out_prefix>.lock" (holding the process id).
// Returns 0, or 1 after one error-log line (the lock file can not be
// created, another run holds the lock, a prefix that KVSML files can not
// name). On a file system without flock support the run goes on unlocked
// after one line on standard error. Nothing of the set is touched yet.
int output_set_begin(const Fparam& fp, const InputShape& input, OutputSetRun& run);

// Just before the run's first output write (once; later calls do nothing):
// removes the summary of the prefix, its temporary and its manifest, and in
// a per-type run those of every type. 0, or 1 after the line of the failed
// removal (nothing has been written then).
int output_set_clear(OutputSetRun& run);

// The run converts type by type after all: its reader found a mesh of
// several element types although multi_element_type was not set. Removes
// the old summaries of every type, as output_set_begin does for such a run,
// and makes the commit and the release take the per-type summaries. Returns
// 0, or 1 after the line of the failed removal.
int output_set_per_type(OutputSetRun& run);

// The run's last act: renames the summaries the run wrote into place (every
// manifest is in place by then); with durable set the folder of the
// summaries is synced after the renames. A per-type run whose later rename
// fails removes the summaries it renamed before. 0, or 1 after the line of
// the failed rename.
int output_set_commit(OutputSetRun& run, bool durable);

// Removes the summary temporaries the commit did not rename (those of a
// run that failed) and, when the run had cleared the set but not committed
// it, the manifests it wrote; then the lock file, and gives the lock up. A
// killed run leaves its lock file behind, unlocked: the next run takes it
// over.
void output_set_release(OutputSetRun& run);

// What the run wrote into the folder of the set's files (data, summary
// temporaries, manifests) reaches the disk: one syncfs of that folder's file
// system (every rank of an MPI run calls it for what it wrote). 0, or 1
// after "can not sync %s (%s).\n" naming the folder.
int sync_output_folder(const std::string& dir, const std::string& prefix);

// The prefix of the per-type pass of element type code: "%02d-<prefix>".
std::string per_type_prefix(int code, const std::string& prefix);

}  // namespace lumo
