// Writers: KVSML object files, sub-volume data files and the summary file.
// A Status: done, or failed after their own message.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/status.h"
#include "core/fparam.h"
#include "core/io/binio.h"
#include "core/ranks/ranks.h"
#include "core/run_record.h"
#include "core/subvolume_span.h"
#include "core/status.h"
#include "core/volume_model.h"

namespace lumo {

// The order in which the value files of this pass hold each node run's
// values, as the writers lay them out for fp.component and fp.file_type.
ValueOrder value_order(const Fparam& fp, const Model& m);
// Why text can not stand in a KVSML attribute even when escaped ("is not
// UTF-8 text", "holds a control character", ...), or nullptr when it can.
const char* kvsml_name_problem(const std::string& s);

lumo::Status write_kvsml_xmls(const Fparam& fp, Model& m, int64_t step, int64_t sv, int64_t nvolumes, int64_t ncells,
                     int64_t nnodes);
lumo::Status write_kvsml_xmls_multi(const Fparam& fp, Model& m, int64_t step, int64_t sv, int64_t nvolumes,
                           int64_t ncells, int64_t nnodes);

// Local numbers of one sub-volume's nodes, from its node run (number i + 1
// at entry i): through a table over the run's span when the span is not much
// wider than the run, else through a hash table; either is kept in `window`.
// Number 0 means "not in the run".
class RunNumbers {
 public:
  RunNumbers(const int32_t* run, int64_t count, std::vector<int32_t>& window);
  int64_t operator()(int64_t g) const;
  // False when there was no memory for the table: every lookup says none.
  bool ready() const { return count_ <= 0 || span_ > 0 || mask_ >= 0; }

 private:
  int64_t slot(int64_t g) const {
    return static_cast<int64_t>((static_cast<uint64_t>(g) * 0x9E3779B97F4A7C15ull) >> 32) & mask_;
  }
  const int32_t* run_;
  int64_t count_;
  std::vector<int32_t>& window_;
  int64_t lo_ = 0, span_ = 0;
  int64_t mask_ = -1;
};

// Buffers of one task that builds sub-volume content; several tasks build
// different sub-volumes at once, each with its own.
struct SubvolumeScratch {
  std::vector<float> coord;
  std::vector<int32_t> connect;
  std::vector<int32_t> window;
  std::vector<float> values;
};

// Once before the per-sub-volume writers below run in parallel: sorts the
// elements of a mixed-type pass by sub-volume and sets up the multi-block
// node offsets. Done, or failed after a message.
lumo::Status subvolume_geom_setup(const Fparam& fp, Model& m);
// write_geom and set_geom with the task's own buffers (set_geom_with fills
// scratch.coord and scratch.connect, sized by the caller). They change the
// model only in sub-volume s's multi-block node offset, so tasks working on
// different sub-volumes may call them at once after subvolume_geom_setup.
lumo::Status write_geom_with(const Fparam& fp, Model& m, const lumo::SubVolumeSpan& span, SubvolumeScratch& scratch);
lumo::Status set_geom_with(const Fparam& fp, Model& m, const lumo::SubVolumeSpan& span, SubvolumeScratch& scratch);
// The value writers below take the step's values from `values` (laid out as
// m_values), so that one step can be written while the next is read.
void write_value_per_vol_with(const Model& m, const std::vector<float>& values, OutFile& file, int64_t component,
                              int64_t nodes, int64_t node_offset, std::vector<float>& buf);
// The record write_value_per_vol writes for the run, built in buf; false
// after a message when it cannot be built. refuse_value_record then makes
// the file fail as write_value_per_vol does in that case.
bool value_record(const Model& m, const std::vector<float>& values, int64_t component, int64_t nodes,
                  int64_t node_offset, std::vector<float>& buf);
void refuse_value_record(OutFile& file);
// set_value into buf (nodes x m_nkinds floats).
lumo::Status set_value_into(const Fparam& fp, const Model& m, const std::vector<float>& values, int64_t nodes,
                   int64_t node_offset, std::vector<float>& buf);
// The same into out, which has room for nodes x m_nkinds floats.
lumo::Status set_value_at(const Fparam& fp, const Model& m, const std::vector<float>& values, int64_t nodes,
                 int64_t node_offset, float* out);

// The sub-volume's files (write_geom) or buffers (set_geom, which does not
// use span.sv) from its span of the run's lists.
lumo::Status write_geom(const Fparam& fp, Model& m, const lumo::SubVolumeSpan& span);
lumo::Status set_geom(const Fparam& fp, Model& m, const lumo::SubVolumeSpan& span);
// Appends to file; a failed write shows in file.ok() / file.close().
void write_value_per_vol(const Fparam& fp, Model& m, OutFile& file, int64_t component, int64_t nodes,
                         int64_t node_offset);
void write_kind_per_vol(const Fparam& fp, Model& m, OutFile& file, int64_t component, int64_t nodes,
                        int64_t node_offset, int64_t kind);
lumo::Status write_value_blocks(const Fparam& fp, Model& m, int64_t step, int64_t sv, int64_t nvolumes, int64_t nodes,
                       int64_t node_offset);
lumo::Status set_value(const Fparam& fp, Model& m, int64_t nodes, int64_t node_offset);
// Values per node that write_value_per_vol writes for component; -1 after a
// message when the component names kinds the values do not have.
int64_t values_per_node(const Model& m, int64_t component);

// Multi-block node offsets (m.multi_block.block_node_offsets): create gives
// every one of nvolumes sub-volumes a zero counter and drops every total the
// multi-block writers kept from an earlier run; release frees all of it.
// create is done, or fails after "can not allocate memory(block_node_offsets).\n".
lumo::Status block_node_offsets_create(RunPart& m, int64_t nvolumes);
void block_node_offsets_release(RunPart& m);

// The summary of an output set is "<dir>/<prefix>.svx", the set's commit
// mark: a reader takes a set whose summary is there as whole. The writers
// below write it as "<dir>/<prefix>.svx.tmp"; commit_summary renames it
// into place once every pass of the run has ended well (done, or failed after
// "can not rename %s to %s (%s).\n").
std::string svx_path(const std::string& dir, const std::string& prefix);
std::string svx_temp_path(const std::string& dir, const std::string& prefix);
lumo::Status commit_summary(const std::string& dir, const std::string& prefix);

lumo::Status write_svx(const Fparam& fp, Model& m, const float min[3], const float max[3]);
lumo::Status write_svx_value(const Fparam& fp, Model& m);
lumo::Status write_svx_multi(const Fparam& fp, Model& m, const float min[3], const float max[3]);
lumo::Status write_svx_value_multi(const Fparam& fp, Model& m);

class InputReader;  // input/reader.h

}  // namespace lumo
