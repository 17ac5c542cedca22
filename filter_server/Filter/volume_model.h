// The volume model: the state of one conversion pass. Readers fill the mesh
// and component tables, the division adds its tables, writers read them.
// It is one record passed by reference; Reset and Release bracket a pass.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "io/binio.h"
#include "io/textio.h"
#include "run_record.h"

// One octree node. Upper corner first, then lower corner.
struct tree_node {
  float max_x = 0, max_y = 0, max_z = 0;
  float min_x = 0, min_y = 0, min_z = 0;
  int32_t nchildren = 0;
  int32_t children[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  int32_t parent = -1;
};

using name16 = std::array<char, 16>;  // blank-padded, not terminated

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
  // counts and extents (6 per sub-volume: min x, y, z, max x, y, z).
  int64_t svx_nnodes = 0, svx_nelements = 0;
  float svx_min[3] = {0, 0, 0}, svx_max[3] = {0, 0, 0};
  std::vector<int64_t> svx_nodes, svx_elems;
  std::vector<float> svx_extents;
  // Summary file, field 14: value ranges of every step and kind.
  std::vector<float> value_min, value_max;
};

// Node count of each element type code 0..14 (code 15 has none).
extern const int32_t standard_nodes_per_type[15];

struct Model {
  // Mesh counts and descriptors.
  int64_t m_nnodes = 0;
  int64_t m_nelements = 0;
  int64_t m_connectsize = 0;
  int32_t m_elemcoms = 0;
  int8_t m_element_type = 0;
  int32_t m_types[16] = {};
  const int32_t* m_nodes_per_type = standard_nodes_per_type;
  int32_t m_desctype = 0;
  int32_t m_datatype = 0;
  int8_t m_headfoot = 0;
  int64_t m_filesize = 0;
  float m_step_time = 0;
  std::string m_title;  // at most 70 characters
  float m_min[3] = {0, 0, 0};
  float m_max[3] = {0, 0, 0};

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
  std::vector<name16> m_cunit;
  std::vector<int32_t> m_veclen;
  std::vector<int32_t> m_nullflag;
  std::vector<float> m_nulldata;

  // Per-section tables of a UCD file while it is read.
  std::vector<name16> mn_name, mn_unit, me_name, me_unit;
  std::vector<int32_t> mn_veclen, mn_nullflag, me_veclen, me_nullflag;
  std::vector<float> mn_nulldata, me_nulldata;

  // Step values and ranges.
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

  // Division.
  int32_t m_nvolumes = 0;
  std::vector<tree_node> tree;
  int64_t tree_size = 0;
  std::vector<int32_t> m_node_leaf;
  std::vector<int32_t> m_octree;
  // Mixed element types whose node counts differ: the start of each element
  // in m_connections (built by distribution_unstructure). Empty when every
  // element has the same node count k, element e then starts at e * k.
  std::vector<int64_t> m_elem_start;
  std::vector<std::vector<int32_t>> subvolume_elem_lists;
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

  // Structured-grid and PLOT3D state.
  std::vector<std::unique_ptr<InFile>> m_coord_files;   // 3 slots
  std::vector<std::unique_ptr<InFile>> m_value_files;   // m_nkinds slots
  std::vector<std::unique_ptr<LineReader>> m_coord_text_files;
  std::vector<std::unique_ptr<LineReader>> m_value_text_files;
  int32_t m_last_value_step = -1;
  int32_t m_block = 0, m_nblocks = 0;
  int8_t m_multi_element = 0;
  MultiBlockOutput multi_block;  // survives Reset and Release (see above)
  // The run's inputs and the output set being written, for the manifest:
  // it outlives every pass, so Reset and Release leave it alone.
  RunRecord run;

  // UCD ASCII multi-step file (kept open across the pass).
  std::unique_ptr<LineReader> m_ucd_fp;
  int8_t m_ucd_binary = 1;
  int32_t m_ucd_kind = 0;        // 1 data_geom, 2 data (and the old form), 3 geom; 0 unread
  int8_t m_ucd_oldformat = 0;    // 1 for the old single-step form
  int64_t m_ucd_step = -1;       // step whose step line find_ucd_step found last (-1: none)

  // STL input.
  int64_t m_nfacets = 0;

  int first_leaf() const { return static_cast<int>(tree_size - m_nvolumes); }
};

// Counts to 0 and every array to none; frees nothing that Release would not.
void model_reset(Model& m);
// Frees every table of the model.
void model_release(Model& m);

// Resizes v to n entries; false (and v untouched) when memory runs out.
template <class T>
bool try_resize(std::vector<T>& v, int64_t n) {
  if (n < 0) return false;
  try {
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
    v.assign(static_cast<size_t>(n), value);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}
template <class T>
void free_table(std::vector<T>& v) {
  std::vector<T>().swap(v);
}
