// The volume model: the state of one conversion pass. Readers fill the mesh
// and component tables, the division adds its tables, writers read them.
// It is one record passed by reference, made of four parts (mesh, step
// values, division, run); Reset and Release bracket a pass.
#pragma once

#include <array>
#include <span>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "core/element_types.h"
#include "core/ranks/ranks.h"
#include "core/filter_log.h"
#include "core/fparam.h"
#include "core/io/binio.h"
#include "core/io/textio.h"
#include "core/run_record.h"

namespace lumo {

// An axis-aligned box: the lower corner, then the upper corner.
struct Box {
  float min[3] = {0, 0, 0};
  float max[3] = {0, 0, 0};

  static Box of(const float lo[3], const float hi[3]) {
    Box b;
    for (int a = 0; a < 3; ++a) {
      b.min[a] = lo[a];
      b.max[a] = hi[a];
    }
    return b;
  }
  // Grows the box to hold the point p, or the box o: a side moves only for a
  // coordinate strictly beyond it, so a NaN moves nothing.
  void extend(const float p[3]) {
    for (int a = 0; a < 3; ++a) {
      if (p[a] < min[a]) min[a] = p[a];
      if (p[a] > max[a]) max[a] = p[a];
    }
  }
  void extend(const Box& o) {
    for (int a = 0; a < 3; ++a) {
      if (o.min[a] < min[a]) min[a] = o.min[a];
      if (o.max[a] > max[a]) max[a] = o.max[a];
    }
  }
};

// The box of the first n points of xyz (3 floats each, n >= 1): it starts
// as the first point and grows by every other.
inline Box bounds_of_points(const float* xyz, int64_t n) {
  Box b = Box::of(xyz, xyz);
  for (int64_t i = 1; i < n; ++i) b.extend(xyz + 3 * i);
  return b;
}

// One octree node.
struct tree_node {
  Box box;
  int32_t nchildren = 0;
  int32_t children[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  int32_t parent = -1;
};

using name16 = std::array<char, 16>;  // blank-padded, not terminated

// Where one coordinate axis or one value component of one step is stored.
struct fld_file_entry {
  std::string fname;     // relative to in_dir
  std::string ftype;     // "ascii" / "binary" looked for inside
  int32_t skip = 0;      // bytes (binary) or lines (text) before the first number
  int32_t offset = 0;    // numbers passed over before the first one taken (text)
  int64_t stride = 1;    // take every stride-th number
  int8_t close = 1;      // 1: close after this step's read; else keep open
};

struct fld_step_files {
  std::vector<fld_file_entry> coord;  // nspace entries
  std::vector<fld_file_entry> value;  // veclen entries
};

// The structured-grid description: what the field header (or, for PLOT3D
// input, the block being converted) tells about the grid, and per step the
// files that hold every coordinate axis and value component.
struct StructGrid {
  int64_t nstep = 1;  // steps the header describes
  int64_t ndim = 1;
  int64_t dim1 = 1, dim2 = 1, dim3 = 1;
  int64_t nspace = 1;
  int64_t veclen = 1;
  std::string data;   // at most 15 characters
  std::string field;  // at most 15 characters
  std::string coordfile[3];
  std::string coordtype[3];
  int64_t coordskip[3] = {0, 0, 0};
  int64_t coordstride[3] = {1, 1, 1};
  std::string valuefile;
  std::string valuetype;
  int64_t valueskip = 0;
  float min_ext[3] = {0.0f, 0.0f, 0.0f};
  float max_ext[3] = {0.0f, 0.0f, 0.0f};
  std::vector<fld_step_files> stepf;
};

// What a pass finds out and hands on to the later passes of the run (the
// per-type passes of a mixed-element mesh, the blocks of a PLOT3D data set).
// The same Model serves every pass, so model_reset leaves this record alone;
// run_state_begin fills it from the parameters when a run starts.
struct RunState {
  // Depth of the octree: n_layer, or derived from elem_ave pass by pass
  // (a pass whose element count fits no depth keeps the one before).
  int64_t n_layer = 0;
  // Packed files of layout 1: out_num, or (when 0) the sub-volume count of
  // the first pass that uses them.
  int64_t out_num = 0;
  // Connections hold node ids that still have to become node numbers:
  // nodesearch, or set by a reader that finds node ids out of order; back
  // to 0 once the connections are renumbered.
  int8_t nodesearch = 0;
};

// What the driver and the writers ask of the input, as properties of the
// input rather than its name: the reader of each pass describes it
// (input/reader.h), and the driver copies it here for the pass.
struct InputShape {
  bool structured = false;    // a grid of dim1 x dim2 x dim3 nodes (m.grid), cells implied
  bool surface = false;       // one value per node even when the input has no value kinds
  bool multi_block = false;   // several blocks, each a pass, appended into one output set
  bool splits_types = false;  // the mesh may mix element types: the per-type split applies
  bool step_files = false;    // each step read from a file of its own, without the mesh tables
};

// Multi-block output (PLOT3D input): what the writers carry from one block's
// conversion pass to the next. Every block runs a pass of its own, so
// model_reset and model_release leave this record alone; the writers set it
// up at the first block and the PLOT3D run starts and ends it with
// block_node_offsets_create / block_node_offsets_release (output/output.h).
struct MultiBlockOutput {
  // Nodes the earlier blocks have appended to each sub-volume's files.
  std::vector<int64_t> block_node_offsets;
  // KVSML: node and cell totals per sub-volume, and the block whose counts
  // were added last (a block adds once, whatever its number of steps).
  std::vector<int64_t> kvsml_nnodes, kvsml_ncells;
  std::vector<int32_t> kvsml_block;
  // Summary file, fields 1 to 13: totals, volume extents, per sub-volume
  // counts and extents.
  int64_t svx_nnodes = 0, svx_nelements = 0;
  Box svx_bounds;
  std::vector<int64_t> svx_nodes, svx_elems;
  std::vector<Box> svx_extents;
  // Summary file, field 14: value ranges of every step and kind.
  std::vector<float> value_min, value_max;
  // Value files: per step and sub-volume, what the blocks so far added to
  // each of its temporary files (one per kind, or one by-node file) and did
  // not write yet. The last block writes every temporary file and the value
  // file once; a block that would take the held values beyond value_budget
  // bytes writes its sub-volume's files at once instead (appending later).
  struct HeldValues {
    std::vector<std::vector<float>> files;  // not yet written, per file
    std::vector<uint8_t> on_disk;           // the file has a first part written
  };
  // Sub-volumes are written by parallel tasks: the map and the byte count
  // are touched under held_mu; an entry's content belongs to the one task
  // that writes its sub-volume.
  std::map<std::array<int64_t, 3>, HeldValues> held_values;  // (step, sv, nvolumes)
  int64_t held_bytes = 0;
  int64_t value_budget = int64_t{512} << 20;
  std::unique_ptr<std::mutex> held_mu = std::make_unique<std::mutex>();
};

// The entry's progress line and totals (run_report.h); none in tests and tools.
struct RunReport;

// Element type codes: the linear cells and their quadratic forms.
enum ElemType : int8_t {
  ELEM_POINT = 0,
  ELEM_LINE = 1,
  ELEM_TRIANGLE = 2,
  ELEM_QUAD = 3,
  ELEM_TETRA = 4,
  ELEM_PYRAMID = 5,
  ELEM_PRISM = 6,
  ELEM_HEXA = 7,
  ELEM_LINE2 = 8,
  ELEM_TRIANGLE2 = 9,
  ELEM_QUAD2 = 10,
  ELEM_TETRA2 = 11,
  ELEM_PYRAMID2 = 12,
  ELEM_PRISM2 = 13,
  ELEM_HEXA2 = 14,
};
// Codes with a node count (0..14), and the size of the per-code tables
// (m_types, the per-type passes), which also hold code 15.
inline constexpr int kElemTypeCodes = lumo::kElementTypeCount;
inline constexpr int kTypeTableSize = 16;


// Node count of each element type code 0..14 (code 15 has none), from the
// element-type table.
inline constexpr const int32_t* standard_nodes_per_type = lumo::kNodesPerType;

// The element list of every sub-volume, one after the other in one table
// (a deep tree has hundreds of thousands of lists): list s is entries
// [start[s], start[s + 1]) of elems.
struct ElemLists {
  std::vector<int64_t> start;  // one more than there are lists
  std::vector<int32_t> elems;
  size_t size() const { return start.empty() ? 0 : start.size() - 1; }
  bool empty() const { return start.empty() && elems.empty(); }
  size_t capacity() const { return start.capacity() + elems.capacity(); }
  std::span<const int32_t> operator[](int64_t s) const {
    return {elems.data() + start[static_cast<size_t>(s)],
            static_cast<size_t>(start[static_cast<size_t>(s) + 1] - start[static_cast<size_t>(s)])};
  }
  std::span<int32_t> operator[](int64_t s) {
    return {elems.data() + start[static_cast<size_t>(s)],
            static_cast<size_t>(start[static_cast<size_t>(s) + 1] - start[static_cast<size_t>(s)])};
  }
  // Copies, for tests and tools.
  std::vector<int32_t> list(int64_t s) const {
    const auto l = (*this)[s];
    return {l.begin(), l.end()};
  }
  std::vector<std::vector<int32_t>> lists() const {
    std::vector<std::vector<int32_t>> out;
    for (size_t s = 0; s < size(); ++s) out.push_back(list(static_cast<int64_t>(s)));
    return out;
  }
  void assign_lists(const std::vector<std::vector<int32_t>>& v) {
    start.assign(1, 0);
    elems.clear();
    for (const auto& l : v) {
      elems.insert(elems.end(), l.begin(), l.end());
      start.push_back(static_cast<int64_t>(elems.size()));
    }
  }
};

// The model is made of four parts, each a record of its own; a Model is all
// four (struct Model below derives from them, so m.m_coords and the like
// read as before), and a function that needs one part may take only it.
// Each part has its own reset (the counts model_reset sets to 0, then the
// part's tables to none) and release (its tables freed); model_reset and
// model_release are the four together.

// The mesh: what the reader of a pass reads before any step, and the
// component tables that describe the step values. Reset with every pass;
// what mesh_reset does not name (m_connectsize, m_element_type, m_types,
// m_nodes_per_type, m_title, the extents, m_nfacets, m_cname_whole) keeps
// its value over a Reset.
struct MeshPart {
  // Mesh counts and descriptors.
  int64_t m_nnodes = 0;
  int64_t m_nelements = 0;
  int64_t m_connectsize = 0;
  int32_t m_elemcoms = 0;
  int8_t m_element_type = 0;
  int32_t m_types[kTypeTableSize] = {};
  const int32_t* m_nodes_per_type = standard_nodes_per_type;
  int32_t m_desctype = 0;
  int32_t m_datatype = 0;
  int8_t m_headfoot = 0;
  int64_t m_filesize = 0;
  std::string m_title;  // at most 70 characters
  float m_min[3] = {0, 0, 0};
  float m_max[3] = {0, 0, 0};
  void set_extents(const Box& b) {
    for (int a = 0; a < 3; ++a) {
      m_min[a] = b.min[a];
      m_max[a] = b.max[a];
    }
  }
  int8_t m_mixed_types = 0;     // the mesh just read holds more than one element type

  // Mesh arrays.
  std::vector<int32_t> m_ids;
  std::vector<float> m_coords;          // 3 per node
  std::vector<int32_t> m_connections;   // node numbers (1-based) once renumbered
  std::vector<int8_t> m_elemtypes;
  std::vector<int32_t> m_elemids;
  std::vector<int32_t> m_materials;
  std::vector<int32_t> m_cell_base;

  // Components (node components first, then element components).
  int32_t m_nnodecomponents = 0, m_nelemcomponents = 0;
  int32_t m_nnodekinds = 0, m_nelemkinds = 0;
  int32_t m_ncomponents = 0;
  int32_t m_nkinds = 0;
  std::vector<name16> m_cname;
  // Whole component names of an input whose names may be longer than 16
  // bytes (VTK), for the manifest; m_cname holds their first 16 bytes.
  // Kept over the passes of a run: a per-type pass reads those 16 bytes back.
  std::vector<std::string> m_cname_whole;
  std::vector<name16> m_cunit;
  std::vector<int32_t> m_veclen;
  std::vector<int32_t> m_nullflag;
  std::vector<float> m_nulldata;

  // Per-section tables of a UCD file while it is read.
  std::vector<name16> mn_name, mn_unit, me_name, me_unit;
  std::vector<int32_t> mn_veclen, mn_nullflag, me_veclen, me_nullflag;
  std::vector<float> mn_nulldata, me_nulldata;

  // STL input.
  int64_t m_nfacets = 0;
};

// The values of the step being converted: the values, the ranges of every
// step so far, the step's null tables and the element-in-node incidence
// that carries element values to the nodes (built for the steps).
struct StepPart {
  float m_step_time = 0;
  std::vector<float> m_values;      // m_nnodes x m_nkinds, node-major
  std::vector<float> m_value_min;   // m_nsteps x m_nkinds
  std::vector<float> m_value_max;
  std::vector<int32_t> mt_nullflag;
  std::vector<float> mt_nulldata;
  int32_t m_nsteps = 0;

  // Element-in-node incidence (only with element components).
  std::vector<int32_t> m_node_nelems;
  std::vector<int32_t> m_node_elem_start;
  std::vector<int32_t> m_node_elems;
};

// The division: the octree, the sub-volumes it makes (their element and
// node lists, local numbering, boxes and per-sub-volume tables) and the
// packed-file groups.
struct DivisionPart {
  int32_t m_nvolumes = 0;
  std::vector<tree_node> tree;
  int64_t tree_size = 0;
  std::vector<int32_t> m_node_leaf;
  std::vector<int32_t> m_octree;
  // Mixed element types whose node counts differ: the start of each element
  // in m_connections (built by distribution_unstructure). Empty when every
  // element has the same node count k, element e then starts at e * k.
  std::vector<int64_t> m_elem_start;
  ElemLists subvolume_elem_lists;
  std::vector<int32_t> m_elems_per_subvolume;
  std::vector<int32_t> m_nodes_per_subvolume;
  std::vector<int32_t> m_conns_per_subvolume;
  std::vector<int32_t> m_subvolume_nodes;
  std::vector<int32_t> m_subvolume_trans;
  std::vector<int32_t> m_subvolume_elems;
  int64_t prov_len = 0, prov_len_e = 0;
  std::vector<int32_t> m_nodes_trans;
  std::vector<int8_t> m_nodeflag;
  std::vector<float> m_subvolume_coord;
  std::vector<int32_t> m_subvolume_connect;
  std::vector<float> m_subvolume_values;

  // Packed-file groups (file_type 1).
  std::vector<int32_t> m_vol_first, m_vol_last, m_vol_num;

  // The tree number of the first leaf (leaves are the last m_nvolumes).
  int first_leaf() const { return static_cast<int>(tree_size - m_nvolumes); }

  // The volume divided among the ranks of an MPI run (--divide-volume):
  // this rank holds only the elements of its own sub-volumes and the nodes
  // they name, numbered in the mesh's order, while the per-sub-volume counts
  // and the summary speak of the whole mesh.
  struct VolumeShare {
    bool on = false;
    int64_t nodes = 0, elements = 0;   // the whole mesh
    int64_t vol_lo = 0, vol_hi = 0;    // own sub-volumes [vol_lo, vol_hi)
    int64_t grp_lo = 0, grp_hi = 0;    // own packed files of layout 1
    int64_t node_first = 0, node_count = 0;  // this rank's slice of the mesh's nodes
    // The runs of mesh nodes (0-based first, count) this rank holds, in
    // order: local node k is the k-th node of the runs.
    std::vector<std::pair<int64_t, int64_t>> runs;
    // Element data averaged onto the nodes: the elements around local node
    // i in the whole mesh, in ascending order, are entries
    // [elem_start[i], elem_start[i + 1]) of elem_at, each the position of
    // the element among the ones a step reads (the runs elem_runs, 0-based
    // first and count, in the mesh's order).
    std::vector<int64_t> elem_start;
    std::vector<int32_t> elem_at;
    std::vector<std::pair<int64_t, int64_t>> elem_runs;
    int64_t elems_read = 0;
    // The first node (0-based) of this rank's slice that no element names
    // (its averaged values are the null values), -1 when there is none.
    int64_t first_unnamed = -1;
    // The runs of nodes (0-based first, count) of this rank's slice that no
    // element names: only this rank reads their values, for the ranges.
    std::vector<std::pair<int64_t, int64_t>> unnamed;
    // Per step and kind: the node (0-based in the mesh) whose value this
    // rank's range took, -1 for the empty range's start, so that the ranks'
    // ranges fold in any order into the range of one pass over the nodes.
    std::vector<int64_t> min_at, max_at;
    // A step's values as read in parts (when they can not be read straight
    // into the value table) and its element values, kept from step to step
    // so that each step reuses their memory.
    std::vector<float> step_values, step_elem_values;
    // The ranks that divide this volume; the groups share the steps.
    RankGroup group;
    // A divided grid (driver/grid_division.h): a bit per node of the whole
    // grid, set for the nodes this rank holds, and how many are set before
    // each 64 nodes. The rank's cells keep their lowest corner's place in
    // the grid (m_cell_base); node g of the grid is the rank's node
    // grid_node(g), -1 when the rank does not hold it.
    std::vector<uint64_t> grid_held;
    std::vector<int32_t> grid_before;
    int64_t grid_node(int64_t g) const {
      if (g < 0 || (g >> 6) >= static_cast<int64_t>(grid_held.size())) return -1;
      const uint64_t w = grid_held[static_cast<size_t>(g >> 6)], bit = uint64_t{1} << (g & 63);
      if ((w & bit) == 0) return -1;
      return grid_before[static_cast<size_t>(g >> 6)] + __builtin_popcountll(w & (bit - 1));
    }
  } vol;
};

// The node and element counts of the whole mesh: the model's own, but for a
// rank that holds a share of a divided volume.
inline int64_t whole_nodes(const MeshPart& mesh, const DivisionPart& d) {
  return d.vol.on ? d.vol.nodes : mesh.m_nnodes;
}
inline int64_t whole_elements(const MeshPart& mesh, const DivisionPart& d) {
  return d.vol.on ? d.vol.elements : mesh.m_nelements;
}

// What the run and its passes hand on: the structured grid the header
// describes (reset with every pass), the block and per-type pass being
// converted, and the records that outlive
// every pass (run state, multi-block output, the run record, the report).
struct RunPart {
  // Structured-grid and PLOT3D state (the field grid's open value files
  // are its reader's: lumo::FieldGridFiles, input/struct_input.h).
  StructGrid grid;
  int32_t m_block = 0, m_nblocks = 0;
  int8_t m_multi_element = 0;   // the run converts a mixed-element mesh type by type
  MultiBlockOutput multi_block;  // survives Reset and Release (see above)
  RunState run;                  // survives Reset and Release (see above)
  InputShape shape;              // the input of the current pass (set by the driver)
  // The run's inputs and the output set being written, for the manifest:
  // it outlives every pass, so Reset and Release leave it alone.
  RunRecord record;
  RunReport* report = nullptr;   // set by the entry; survives Reset and Release
};

struct Model : MeshPart, StepPart, DivisionPart, RunPart {};

// Per part: reset sets the part's pass counts to 0 and its tables to none
// (a vector that still holds memory is emptied); release frees its tables.
void mesh_reset(MeshPart& m);
void mesh_release(MeshPart& m);
void step_reset(StepPart& m);
void step_release(StepPart& m);
void division_reset(DivisionPart& m);
void division_release(DivisionPart& m);
// The grid description; the records that outlive the pass (run,
// multi_block, record, report, shape, block numbers) stay.
void run_part_reset(RunPart& m);
void run_part_release(RunPart& m);

// Counts to 0 and every array to none; frees nothing that Release would not.
void model_reset(Model& m);
// Starts a run: the run state from the parameters.
void run_state_begin(const Fparam& fp, Model& m);
// Frees every table of the model.
void model_release(Model& m);

// Tables of this many bytes or more get their pages from many threads: a
// fresh table is filled once, and touching fresh memory from one thread ran
// at about 1.4 GB/s on the machine measured.
constexpr size_t kPrefaultTableBytes = size_t{1} << 20;

// Touches every page of [p, p + bytes) from many threads, so that the
// system supplies (and zeroes) the fresh memory of a large table in
// parallel; filling it afterwards then runs at memory speed.
void prefault_pages(void* p, size_t bytes);

// Bytes the process held at its peak beyond what it holds now (0 when the
// system does not tell): memory the run has shown it may use and has given
// back, which later work may take again without raising the peak.
int64_t memory_below_peak();

// Makes room for n entries before they are written, the pages of a large
// table that grows supplied in parallel (may throw as reserve does). Only
// the room past the entries the table holds is touched: they keep their
// values.
template <class T>
void reserve_table(std::vector<T>& v, size_t n) {
  if (n <= v.capacity()) return;
  v.reserve(n);
  if ((n - v.size()) * sizeof(T) >= kPrefaultTableBytes) prefault_pages(v.data() + v.size(), (n - v.size()) * sizeof(T));
}

// Resizes v to n entries; false (and v untouched) when memory runs out.
template <class T>
bool try_resize(std::vector<T>& v, int64_t n) {
  if (n < 0) return false;
  try {
    reserve_table(v, static_cast<size_t>(n));
    v.resize(static_cast<size_t>(n));
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}
// As try_resize, with every entry set to value.
template <class T>
bool try_assign(std::vector<T>& v, int64_t n, const T& value) {
  if (n < 0) return false;
  try {
    if (static_cast<size_t>(n) > v.capacity()) {
      std::vector<T> fresh;  // as assign does: new room first, then the old freed
      reserve_table(fresh, static_cast<size_t>(n));
      fresh.assign(static_cast<size_t>(n), value);
      v.swap(fresh);
      return true;
    }
    v.assign(static_cast<size_t>(n), value);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}
// try_resize and try_assign that write "can not allocate memory(<table>).\n"
// to the error log when memory runs out.
template <class T>
bool resize_or_log(std::vector<T>& v, int64_t n, const char* table) {
  if (try_resize(v, n)) return true;
  log_message(LOG_ERR, "can not allocate memory(%s).\n", table);
  return false;
}
template <class T>
bool assign_or_log(std::vector<T>& v, int64_t n, const T& value, const char* table) {
  if (try_assign(v, n, value)) return true;
  log_message(LOG_ERR, "can not allocate memory(%s).\n", table);
  return false;
}
// Tables of this many bytes or more give their pages back from many threads
// before they are freed.
constexpr size_t kReleaseTableBytes = size_t{8} << 20;
// Gives the whole pages inside [p, p + bytes) back to the system, from many
// threads, keeping a margin at both ends (where the allocator keeps its own
// records); the memory stays mapped and reads as zero. Freeing it afterwards
// has no pages left to return, which on one thread took about as long as
// supplying them.
void release_pages(void* p, size_t bytes);

template <class T>
void free_table(std::vector<T>& v) {
  if (v.capacity() * sizeof(T) >= kReleaseTableBytes) release_pages(v.data(), v.capacity() * sizeof(T));
  std::vector<T>().swap(v);
}
inline void free_table(ElemLists& l) {
  free_table(l.start);
  free_table(l.elems);
}
// Lists of the given lengths (zero-filled); false when memory runs out.
inline bool size_elem_lists(ElemLists& l, const int32_t* counts, int64_t n) {
  if (!try_resize(l.start, n + 1)) return false;
  int64_t total = 0;
  for (int64_t s = 0; s < n; ++s) {
    l.start[static_cast<size_t>(s)] = total;
    total += counts[s];
  }
  l.start[static_cast<size_t>(n)] = total;
  return try_resize(l.elems, total);
}

}  // namespace lumo
