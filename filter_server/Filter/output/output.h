// Writers: KVSML object files, sub-volume data files, the summary file and
// the per-type UCD binary split. 0 on success, 255 after their own message.
#pragma once

#include <cstdint>
#include <string>

#include "fparam.h"
#include "io/binio.h"
#include "parallel/parallel.h"
#include "volume_model.h"

// Why text can not stand in a KVSML attribute even when escaped ("is not
// UTF-8 text", "holds a control character", ...), or nullptr when it can.
const char* kvsml_name_problem(const std::string& s);

int write_kvsml_xmls(const Fparam& fp, Model& m, int64_t step, int64_t sv, int64_t nvolumes, int64_t ncells,
                     int64_t nnodes);
int write_kvsml_xmls_multi(const Fparam& fp, Model& m, int64_t step, int64_t sv, int64_t nvolumes,
                           int64_t ncells, int64_t nnodes);

int write_geom(const Fparam& fp, Model& m, int64_t sv, int32_t leaf, int64_t elems, int64_t nodes,
               int64_t node_offset, int64_t element_offset);
int set_geom(const Fparam& fp, Model& m, int32_t leaf, int64_t nodes, int64_t elems, int64_t node_offset,
             int64_t element_offset);
// Appends to file; a failed write shows in file.ok() / file.close().
void write_value_per_vol(const Fparam& fp, Model& m, OutFile& file, int64_t component, int64_t nodes,
                         int64_t node_offset);
void write_kind_per_vol(const Fparam& fp, Model& m, OutFile& file, int64_t component, int64_t nodes,
                        int64_t node_offset, int64_t kind);
int write_value_blocks(const Fparam& fp, Model& m, int64_t step, int64_t sv, int64_t nvolumes, int64_t nodes,
                       int64_t node_offset);
int set_value(const Fparam& fp, Model& m, int64_t nodes, int64_t node_offset);
// Values per node that write_value_per_vol writes for component; -1 after a
// message when the component names kinds the values do not have.
int64_t values_per_node(const Model& m, int64_t component);

// Multi-block node offsets (m.multi_block.block_node_offsets): create gives
// every one of nvolumes sub-volumes a zero counter and drops every total the
// multi-block writers kept from an earlier run; release frees all of it.
// create returns 0, or 255 after "can not allocate memory(block_node_offsets).\n".
int block_node_offsets_create(Model& m, int64_t nvolumes);
void block_node_offsets_release(Model& m);

// The summary of an output set is "<dir>/<prefix>.svx", the set's commit
// mark: a reader takes a set whose summary is there as whole. The writers
// below write it as "<dir>/<prefix>.svx.tmp"; commit_summary renames it
// into place once every pass of the run has ended well (0, or 255 after
// "can not rename %s to %s (%s).\n").
std::string svx_path(const std::string& dir, const std::string& prefix);
std::string svx_temp_path(const std::string& dir, const std::string& prefix);
int commit_summary(const std::string& dir, const std::string& prefix);

int write_svx(const Fparam& fp, Model& m, const float min[3], const float max[3]);
int write_svx_value(const Fparam& fp, Model& m);
int write_svx_multi(const Fparam& fp, Model& m, const float min[3], const float max[3]);
int write_svx_value_multi(const Fparam& fp, Model& m);

// Writes the per-type files of the steps share owns (every step for one
// process).
int split_element_types(const Fparam& fp, Model& m, const RankShare& share = RankShare{});
// The split's index of the elements by type (split_types.cpp).
struct SplitTypeIndex;
// One per-type file of a step. With the split's index the type's elements
// are taken from it; without one (nullptr) they are gathered by one walk
// over all elements.
int write_ucdbin(const Fparam& fp, Model& m, int64_t step, int type, int64_t elems, int64_t nodes,
                 int64_t node_offset, const SplitTypeIndex* index = nullptr);
