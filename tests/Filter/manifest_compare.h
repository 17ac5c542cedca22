// Manifests in tests that compare output sets: the fields that name the run
// (date, host, command line, times of files the run wrote itself) cut from
// the text, and the check that a folder's manifests list every file in it
// with its size and checksum.
#pragma once

#include <map>
#include <string>

namespace lumo {

// The manifest's text without the lines of the fields that name the run
// rather than the set: "created", "host", "command_line" (with --threads,
// and mpirun's view of it), and "modified" of inputs below out_dir (the
// per-type step files the run wrote itself). Everything else stays byte
// for byte, the checksums of every output file included; the cut text must
// read as the whole manifest less exactly those fields. Text that is no
// JSON is kept as it is, and differs. out_dir is the folder as the run's
// parameter file names it.
std::string manifest_of_set(const std::string& text, const std::string& out_dir);

// Every *.manifest.json of files (paths relative to out_dir, with their
// bytes) replaced by manifest_of_set of it.
void cut_manifests(std::map<std::string, std::string>& files, const std::string& out_dir);

// The manifests of a run's output folder list, between them, every other
// file in it (but the per-type step files the run wrote and read back as
// inputs), each with its size and the XXH3-64 of its bytes.
void expect_manifests_match(const std::map<std::string, std::string>& files, const std::string& out_dir);

}  // namespace lumo
