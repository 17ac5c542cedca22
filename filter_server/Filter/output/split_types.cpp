// Split of a mesh that mixes element types into one UCD binary file per
// element type and step; the per-type passes of the driver read them back.
#include <cstring>

#include "division/division.h"
#include "filter_convert.h"
#include "filter_log.h"
#include "input/ucd_input.h"
#include "io/strfmt.h"
#include "output/output.h"

namespace {

// Elements of each type code in ascending order, and where each element's
// connections start: built once so that writing a type never scans the
// elements of the other types.
struct TypeIndex {
  std::vector<int64_t> conn_start;          // per element
  std::vector<int32_t> elems;               // element indexes grouped by type
  // The seventeenth entry closes the run of type 15, so a run's length is always type_start[t + 1]
  // - type_start[t]; a type with no elements has two equal bounds.
  int64_t type_start[17] = {};              // run of type t: [type_start[t], type_start[t+1])
};

// A counting sort in two passes over the elements. Types 5, 3, 5 give type_start[3] = 0,
// type_start[4] = type_start[5] = 1 and type_start[6] = 3, and elems becomes 1, 0, 2. Returns
// false when a table can not be sized; the caller logs it.
bool build_type_index(const Model& m, TypeIndex& ix) {
  if (!try_resize(ix.conn_start, m.m_nelements) || !try_resize(ix.elems, m.m_nelements)) return false;
  int64_t counts[16] = {};
  int64_t c = 0;
  for (int64_t e = 0; e < m.m_nelements; ++e) {
    int t = m.m_elemtypes[static_cast<size_t>(e)];
    // Starts are a running sum of node counts, which holds because m_connections packs the
    // elements without gaps: elements of 4, 8 and 6 nodes start at 0, 4 and 12.
    ix.conn_start[static_cast<size_t>(e)] = c;
    c += m.m_nodes_per_type[t];
    ++counts[t];
  }
  ix.type_start[0] = 0;
  for (int t = 0; t < 16; ++t) ix.type_start[t + 1] = ix.type_start[t] + counts[t];
  // A moving copy of the starts: the second pass advances fill while type_start keeps the bounds
  // that write_ucdbin reads.
  int64_t fill[16];
  for (int t = 0; t < 16; ++t) fill[t] = ix.type_start[t];
  for (int64_t e = 0; e < m.m_nelements; ++e)
    ix.elems[static_cast<size_t>(fill[m.m_elemtypes[static_cast<size_t>(e)]]++)] = static_cast<int32_t>(e);
  return true;
}

TypeIndex g_index;  // valid while split_element_types runs

// The common way out of split_element_types, for success and failure alike: it drops the index
// tables and the model and hands result back unchanged.
int finish(Model& m, int result) {
  free_table(g_index.conn_start);
  free_table(g_index.elems);
  model_release(m);
  model_reset(m);
  return result;
}

}  // namespace

// Writes one type's mesh and values for one step. Before the call g_index must be built, m_values
// must hold this step, and m_nodes_trans must hold the local numbers of this type's nodes. The
// elements come from g_index, while elems only fills the count field, so the two must agree.
// Returns 0, or 255 when the file can not be opened or completed.
int write_ucdbin(Fparam& fp, Model& m, int64_t step, int type, int64_t elems, int64_t nodes, int64_t node_offset) {
  // The type code leads the name in two digits, which keeps the types of one step apart: type 5
  // with prefix "mesh" starts with "05-mesh".
  std::string name = strfmt("%s/%02d-%s%s%s", fp.out_dir.c_str(), type, fp.out_prefix.c_str(),
                            format_step(fp.format, step).c_str(), fp.in_suffix.c_str());
  log_message(LOG_RUN, "|||| filename          : %s\n", name.c_str());
  OutFile f;
  if (!f.open(name, "wb")) return 255;

  char title[70];
  std::memset(title, 0, sizeof title);
  // The title field is 70 bytes wide whatever the title's length: a shorter one is padded with
  // zero bytes, a longer one is cut and then has no terminator.
  std::memcpy(title, m.m_title.data(), std::min<size_t>(m.m_title.size(), sizeof title));
  f.write("AVS UCD", 7);
  f.put(1.0f);
  f.write(title, sizeof title);
  f.put(static_cast<int32_t>(step));
  f.put(m.m_step_time);
  f.put(static_cast<int32_t>(nodes));
  f.put(int32_t{1});
  // Nodes are renumbered from 1 in the order of the type's run; the connections below refer to
  // these numbers, not to the mesh's own.
  for (int64_t k = 0; k < nodes; ++k) {
    int32_t idx = m.m_subvolume_nodes[static_cast<size_t>(node_offset + k)];
    const float* c = &m.m_coords[3 * static_cast<size_t>(idx)];
    f.put(static_cast<int32_t>(k + 1));
    f.put_array(c, 3);
  }
  f.put(static_cast<int32_t>(elems));
  const int64_t begin = g_index.type_start[type], end = g_index.type_start[type + 1];
  // Element numbers also restart at 1 in each file. The loops for materials, type codes and
  // connections walk the same run, so entry k means the same element in all of them.
  for (int64_t k = 0; k < end - begin; ++k) f.put(static_cast<int32_t>(k + 1));
  for (int64_t k = begin; k < end; ++k) f.put(m.m_materials[static_cast<size_t>(g_index.elems[static_cast<size_t>(k)])]);
  for (int64_t k = begin; k < end; ++k) f.put(static_cast<int8_t>(type));
  const int32_t per = m.m_nodes_per_type[type];
  std::vector<int32_t> conn(static_cast<size_t>(per));
  for (int64_t k = begin; k < end; ++k) {
    int64_t start = g_index.conn_start[static_cast<size_t>(g_index.elems[static_cast<size_t>(k)])];
    // m_connections counts nodes from 1 and m_nodes_trans is indexed from 0: connection 42 reads
    // entry 41, and the number found there is written as it stands.
    for (int32_t j = 0; j < per; ++j)
      conn[static_cast<size_t>(j)] =
          m.m_nodes_trans[static_cast<size_t>(m.m_connections[static_cast<size_t>(start + j)] - 1)];
    f.put_array(conn.data(), conn.size());
  }
  f.put(m.m_ncomponents);
  if (m.m_ncomponents > 0) {
    // A count of 0 has no datatype record, so that the file reads back.
    f.put(int32_t{1});
    // Index of the component's first kind, whose null flag and null value stand for the whole
    // component: vector lengths 3 and 1 pick kinds 0 and 3.
    int32_t kind = 0;
    for (int32_t c = 0; c < m.m_ncomponents; ++c) {
      f.write(m.m_cname[static_cast<size_t>(c)].data(), 16);
      f.write(m.m_cunit[static_cast<size_t>(c)].data(), 16);
      f.put(m.m_veclen[static_cast<size_t>(c)]);
      f.put(m.m_nullflag[static_cast<size_t>(kind)]);
      f.put(m.m_nulldata[static_cast<size_t>(kind)]);
      kind += m.m_veclen[static_cast<size_t>(c)];
    }
    // Values follow the same node order as the coordinates, a full row of m_nkinds floats per
    // node.
    for (int64_t k = 0; k < nodes; ++k) {
      int32_t idx = m.m_subvolume_nodes[static_cast<size_t>(node_offset + k)];
      f.put_array(&m.m_values[static_cast<size_t>(idx) * static_cast<size_t>(m.m_nkinds)],
                  static_cast<size_t>(m.m_nkinds));
    }
  }
  f.put(int32_t{0});
  // The single writes above are not checked; a failed one shows up here.
  if (!f.close()) return 255;  // "can not write %s.\n" is logged
  return 0;
}

// Reads the geometry once, finds each type's elements and nodes, then for each step reads the
// values and writes one file per type present. The model is released on return, even after
// success, so a caller has to read the files back.
int split_element_types(Fparam& fp, Model& m) {
  log_message(LOG_RUN, "|||| read multi ucd binary data start.\n");
  int rc;
  if (m.m_ucd_binary) {
    rc = read_ucdbin_geom(fp, m);
  } else {
    rc = find_ucd_step(fp, m, 1);
    if (rc == 0) rc = read_ucd_ascii_geom(fp, m);
    if (rc == 0) rc = read_ucd_ascii_values(fp, m, -1);
    // The reads above moved the file position; the step loop searches again from the start of the
    // file.
    if (m.m_ucd_fp) m.m_ucd_fp->rewind();
  }
  if (rc != 0) {
    log_message(LOG_ERR, "read_ucd_ascii_geom error.\n");
    return finish(m, rc);
  }
  log_message(LOG_RUN, "|||| read multi ucd binary data end.\n");
  if (fp.nodesearch) {
    if (connect_sort(m) != 0) {
      log_message(LOG_ERR, "connect_sort error.\n");
      return finish(m, 255);
    }
    // fp belongs to the caller, so the cleared flag outlasts this call and the sort is not asked
    // for again.
    fp.nodesearch = 0;
  }
  int64_t total = 0;
  for (int t = 0; t < 16; ++t) total += m.m_types[t];
  log_message(LOG_RUN, "|||  rank_elems = %d\n", static_cast<int>(total));

  // The per-sub-volume tables are indexed by type code here: each of the 16 types plays the part
  // of one sub-volume.
  if (!try_assign(m.m_elems_per_subvolume, 16, int32_t{0})) {
    log_message(LOG_ERR, "can not allocate memory(m_elems_per_subvolume).\n");
    return finish(m, 255);
  }
  if (!try_assign(m.m_conns_per_subvolume, 16, int32_t{0})) {
    log_message(LOG_ERR, "can not allocate memory(m_conns_per_subvolume).\n");
    return finish(m, 255);
  }
  if (!try_assign(m.m_nodes_per_subvolume, 16, int32_t{0})) {
    log_message(LOG_ERR, "can not allocate memory(m_nodes_per_subvolume).\n");
    return finish(m, 255);
  }
  m.prov_len = m.m_nnodes / 16 * 2;
  log_message(LOG_RUN, "|||  prov_len = %d\n", static_cast<int>(m.prov_len));
  if (!try_resize(m.m_subvolume_nodes, m.prov_len)) {
    log_message(LOG_ERR, "can not allocate memory(m_subvolume_nodes).\n");
    return finish(m, 255);
  }
  if (!try_resize(m.m_subvolume_trans, m.prov_len)) {
    log_message(LOG_ERR, "can not allocate memory(m_subvolume_trans).\n");
    return finish(m, 255);
  }
  m.prov_len_e = total;
  log_message(LOG_RUN, "|||  Fparam.mult_element_type   = %d\n", static_cast<int>(fp.mult_element_type));
  log_message(LOG_RUN, "|||  prov_len_e = %d\n", static_cast<int>(m.prov_len_e));
  if (!try_resize(m.m_subvolume_elems, total)) {
    log_message(LOG_ERR, "can not allocate memory(m_subvolume_elems).\n");
    return finish(m, 255);
  }
  // The zero fill is the state the step loop relies on and restores after each type.
  if (!try_assign(m.m_nodes_trans, m.m_nnodes, int32_t{0})) {
    log_message(LOG_ERR, "can not allocate memory(m_nodes_trans).\n");
    return finish(m, 255);
  }
  if (!try_assign(m.m_nodeflag, m.m_nnodes, int8_t{0})) {
    log_message(LOG_ERR, "can not allocate memory(m_nodeflag).\n");
    return finish(m, 255);
  }
  if (!build_type_index(m, g_index)) {
    log_message(LOG_ERR, "can not allocate memory(m_subvolume_elems).\n");
    return finish(m, 255);
  }

  log_message(LOG_RUN, "|||  count_in_elements start.\n");
  // Start of the next type's run in the node lists: types with 8, 0 and 5 nodes start at 0, 8 and
  // 8.
  int64_t offset = 0;
  for (int t = 0; t < 16; ++t) {
    int64_t elems = 0, nodes = 0, conns = 0;
    if (count_in_elements(fp, m, t, elems, nodes, conns, offset) != 0) {
      log_message(LOG_ERR, "count_in_subvolume error.\n");
      return finish(m, 255);
    }
    log_message(LOG_RUN, "|||   elem_loop : %7d , subvolume_elems : %7d\n", t, static_cast<int>(elems));
    m.m_elems_per_subvolume[static_cast<size_t>(t)] = static_cast<int32_t>(elems);
    m.m_nodes_per_subvolume[static_cast<size_t>(t)] = static_cast<int32_t>(nodes);
    m.m_conns_per_subvolume[static_cast<size_t>(t)] = static_cast<int32_t>(conns);
    offset += nodes;
  }
  log_message(LOG_RUN, "|||  count_in_elements ended.\n");

  // Both ends count: steps 3 to 7 are 5 steps. The tables below get one entry per step and kind.
  m.m_nsteps = static_cast<int32_t>(fp.end_step - fp.start_step + 1);
  const int64_t range = static_cast<int64_t>(m.m_nsteps) * m.m_nkinds;
  if (!try_assign(m.m_value_max, range, 0.0f) || !try_assign(m.m_value_min, range, 0.0f)) {
    log_message(LOG_ERR, "can not allocate memory(m_value_min).\n");
    return finish(m, 255);
  }
  if (!try_assign(m.mt_nulldata, range, 0.0f)) {
    log_message(LOG_ERR, "can not allocate memory(mt_nulldata).\n");
    return finish(m, 255);
  }
  if (!try_assign(m.mt_nullflag, range, int32_t{0})) {
    log_message(LOG_ERR, "can not allocate memory(mt_nullflag).\n");
    return finish(m, 255);
  }
  if (!try_assign(m.m_values, m.m_nnodes * m.m_nkinds, 0.0f)) {
    log_message(LOG_ERR, "can not allocate memory(values).\n");
    return finish(m, 255);
  }
  if (m.m_nelemcomponents >= 1) {
    if (!try_assign(m.m_node_nelems, m.m_nnodes, int32_t{0}) || !try_assign(m.m_node_elem_start, m.m_nnodes, int32_t{0})) {
      log_message(LOG_ERR, "can not allocate memory(m_node_nelems).\n");
      return finish(m, 255);
    }
    log_message(LOG_RUN, "|||  set_element_in_node start.\n");
    if (set_element_in_node(m) != 0) {
      log_message(LOG_ERR, "set_element_in_node error.\n");
      return finish(m, 255);
    }
    log_message(LOG_RUN, "|||  set_element_in_node ended.\n");
  }

  for (int64_t s = fp.start_step; s <= fp.end_step; ++s) {
    log_message(LOG_RUN, "<><> time_step %d start.\n", static_cast<int>(s));
    if (fp.ucd_inp.empty() || m.m_ucd_binary) {
      rc = read_ucdbin_data(fp, m, s);
    } else {
      rc = find_ucd_step(fp, m, s);
      // After the rewind the geometry can lie ahead of the values again: kind 1 skips it at every
      // step, kind 2 only at the first.
      if (rc == 0 && (m.m_ucd_kind == 1 || (m.m_ucd_kind == 2 && s == fp.start_step))) rc = skip_ucd_ascii_geom(fp, m);
      if (rc == 0) rc = read_ucd_ascii_values(fp, m, s);
    }
    if (rc != 0) {
      log_message(LOG_ERR, "read_ucdbin_data error.\n");
      return finish(m, rc);
    }
    // Retraces the offsets of the counting loop, so types must be visited in the same order.
    int64_t off = 0;
    for (int t = 0; t < 16; ++t) {
      int64_t nodes = m.m_nodes_per_subvolume[static_cast<size_t>(t)];
      // Loads this type's local numbers just before its file is written. A node shared by two
      // types can have a different number in each, so one table can serve only one type at a time.
      for (int64_t k = off; k < off + nodes; ++k)
        m.m_nodes_trans[static_cast<size_t>(m.m_subvolume_nodes[static_cast<size_t>(k)])] =
            m.m_subvolume_trans[static_cast<size_t>(k)];
      if (m.m_types[t] != 0 &&
          write_ucdbin(fp, m, s, t, m.m_elems_per_subvolume[static_cast<size_t>(t)], nodes, off) != 0) {
        log_message(LOG_ERR, "write_ucdbin error.\n");
        return finish(m, 255);
      }
      // Only this type's entries were set: clear just those.
      for (int64_t k = off; k < off + nodes; ++k)
        m.m_nodes_trans[static_cast<size_t>(m.m_subvolume_nodes[static_cast<size_t>(k)])] = 0;
      // Advances for a type without a file too, or later types would read the wrong run.
      off += nodes;
    }
    log_message(LOG_RUN, "<><> time_step %d ended.\n", static_cast<int>(s));
  }
  return finish(m, 0);
}
