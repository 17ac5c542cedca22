// One run's hold on its output set (everything written under out_dir and
// out_prefix): a lock that keeps a second run out for the whole run, the
// removal of the old summaries before anything is written, and the commit
// that renames the new summaries into place once every pass has ended well.
// A reader takes a set whose summary is there as whole, so a run that fails
// or is killed leaves no summary of its prefix behind.
#pragma once

#include <string>

#include "fparam.h"

struct OutputSetRun {
  std::string dir, prefix;  // out_dir and out_prefix as the run began
  bool per_type = false;    // mixed element types: summaries "NN-<prefix>.svx"
  std::string lock_path;    // "<dir>/<prefix>.lock"
  int lock_fd = -1;         // held (flock) until output_set_release
  bool owned = false;       // begun: the temporaries left at the end are this run's
};

// Takes the lock "<out_dir>/<out_prefix>.lock" (holding the process id), then removes the summary of
// the prefix, its temporary, and in a per-type run those of every type.
// Returns 0, or 1 after one error-log line (the lock file can not be
// created, another run holds the lock, an old summary can not be removed, a
// prefix that KVSML files can not name). On a file system without flock
// support the run goes on unlocked after one line on standard error.
int output_set_begin(const Fparam& fp, OutputSetRun& run);

// The run converts type by type after all: its reader found a mesh of
// several element types although multi_element_type was not set. Removes
// the old summaries of every type, as output_set_begin does for such a run,
// and makes the commit and the release take the per-type summaries. Returns
// 0, or 1 after the line of the failed removal.
int output_set_per_type(OutputSetRun& run);

// Renames the summaries the run wrote into place. 0, or 1 after the line of
// the failed rename.
int output_set_commit(OutputSetRun& run);

// Removes the summary temporaries the commit did not rename (those of a
// run that failed), then the lock file, and gives the lock up. A killed run leaves its lock
// file behind, unlocked: the next run takes it over.
void output_set_release(OutputSetRun& run);

// The prefix of the per-type pass of element type code: "%02d-<prefix>".
std::string per_type_prefix(int code, const std::string& prefix);
