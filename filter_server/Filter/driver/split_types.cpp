// Split of a mesh that mixes element types into one UCD binary file per
// element type and step; the per-type passes of the driver read them back.
//
// A per-type file holds only the elements of its type, in ascending element
// order with ids 1, 2, ..., only the nodes those elements use, numbered
// 1, 2, ... in ascending global order, and the values of those nodes: node
// components and element components alike, since the step reader has
// already averaged the element values onto the nodes. The file follows the
// UCD binary layout without record markers, so that read_ucdbin_geom and
// read_ucdbin_data read it back as an ordinary single-type mesh.
#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "division/division.h"
#include "core/filter_log.h"
#include "core/reader.h"
#include "driver/input_kind.h"
#include "core/io/strfmt.h"
#include "output/output.h"
#include "driver/split_types.h"

namespace lumo {

// The elements of every type code in ascending element order, each with the
// start of its connections: built once per split, so that writing a type
// never walks the elements of the other types. The element numbers are held
// in m_subvolume_elems, the run of each type after the runs of the lower
// codes, as the per-sub-volume lists are held for sub-volumes.
struct SplitTypeIndex {
  const Model* model = nullptr;  // the model it was built for
  int64_t nelements = 0;
  std::vector<int64_t> conn_start;  // start in m_connections, in m_subvolume_elems order
  int64_t type_start[kTypeTableSize + 1] = {};  // run of type t: [type_start[t], type_start[t+1])
};

namespace {

// Every element code must be one with a node count; the caller has checked
// that (count_in_elements walks every element and refuses any other code).
bool build_type_index(Model& m, SplitTypeIndex& index) {
  if (static_cast<int64_t>(m.m_subvolume_elems.size()) < m.m_nelements) {
    if (!try_resize(m.m_subvolume_elems, m.m_nelements)) return false;
    m.prov_len_e = m.m_nelements;
  }
  if (!try_resize(index.conn_start, m.m_nelements)) return false;
  int64_t counts[kTypeTableSize] = {};
  for (int64_t e = 0; e < m.m_nelements; ++e) ++counts[m.m_elemtypes[static_cast<size_t>(e)]];
  int64_t fill[kTypeTableSize];
  index.type_start[0] = 0;
  for (int t = 0; t < kTypeTableSize; ++t) {
    fill[t] = index.type_start[t];
    index.type_start[t + 1] = index.type_start[t] + counts[t];
  }
  int64_t c = 0;
  for (int64_t e = 0; e < m.m_nelements; ++e) {
    const int t = m.m_elemtypes[static_cast<size_t>(e)];
    const size_t k = static_cast<size_t>(fill[t]++);
    m.m_subvolume_elems[k] = static_cast<int32_t>(e);
    index.conn_start[k] = c;
    c += m.m_nodes_per_type[t];
  }
  index.model = &m;
  index.nelements = m.m_nelements;
  return true;
}

// The elements of one type as write_ucdbin walks them.
struct TypeRun {
  const int32_t* elems = nullptr;
  const int64_t* conn_start = nullptr;
  int64_t count = 0;
};

// Without the split's index (write_ucdbin called on its own) the run of the
// type is gathered by one walk over all elements into local tables.
Status gather_type_run(const Model& m, int type, std::vector<int32_t>& elems, std::vector<int64_t>& starts,
                    const std::string& name) {
  int64_t c = 0;
  const int64_t have = static_cast<int64_t>(m.m_connections.size());
  for (int64_t e = 0; e < m.m_nelements; ++e) {
    const int code = m.m_elemtypes[static_cast<size_t>(e)];
    if (code < 0 || code >= kElemTypeCodes) {
      log_message(LOG_ERR, "element %" PRId64 " has type code %d, which has no node count (%s).\n", e + 1, code,
                  name.c_str());
      return Status::logged();
    }
    if (code == type) {
      try {
        elems.push_back(static_cast<int32_t>(e));
        starts.push_back(c);
      } catch (const std::bad_alloc&) {
        log_message(LOG_ERR, "can not allocate memory(m_subvolume_elems).\n");
        return Status::logged();
      }
    }
    c += m.m_nodes_per_type[code];
  }
  if (c > have) {
    log_message(LOG_ERR, "the elements need %" PRId64 " connection entries, the table holds %" PRId64 " (%s).\n",
                c, have, name.c_str());
    return Status::logged();
  }
  return Status::done();
}

// Stages values for put_array so that large records cost few buffer calls.
template <class T>
class Staged {
 public:
  explicit Staged(OutFile& f) : f_(f) {}
  ~Staged() { flush(); }
  void add(T v) {
    buf_[n_++] = v;
    if (n_ == kLen) flush();
  }
  void add_n(const T* v, size_t count) {
    while (count > 0) {
      const size_t take = std::min(count, kLen - n_);
      std::memcpy(buf_ + n_, v, take * sizeof(T));
      n_ += take;
      v += take;
      count -= take;
      if (n_ == kLen) flush();
    }
  }
  void flush() {
    if (n_ > 0) f_.put_array(buf_, n_);
    n_ = 0;
  }

 private:
  static constexpr size_t kLen = 16384;
  OutFile& f_;
  T buf_[kLen];
  size_t n_ = 0;
};

Status finish(Model& m, Status result) {
  model_release(m);
  model_reset(m);
  return result;
}

}  // namespace

Status write_ucdbin(const Fparam& fp, Model& m, int64_t step, int type, const lumo::SubVolumeSpan& span,
                 const SplitTypeIndex* index) {
  const int64_t elems = span.elems, nodes = span.nodes, node_offset = span.node_offset;
  const std::string name = strfmt("%s/%02d-%s%s%s", fp.out_dir.c_str(), type, fp.out_prefix.c_str(),
                                  format_step(fp.format, step).c_str(), fp.in_suffix.c_str());
  log_message(LOG_RUN, "|||| filename          : %s\n", name.c_str());

  if (type < 0 || type >= kElemTypeCodes) {
    log_message(LOG_ERR, "element type %d has no node count (%s).\n", type, name.c_str());
    return Status::logged();
  }
  if (node_offset < 0 || nodes < 0 || node_offset + nodes > static_cast<int64_t>(m.m_subvolume_nodes.size())) {
    log_message(LOG_ERR, "the nodes of type %d are not in the node list (%s).\n", type, name.c_str());
    return Status::logged();
  }
  const size_t nn = static_cast<size_t>(m.m_nnodes);
  const size_t nkinds = static_cast<size_t>(m.m_nkinds > 0 ? m.m_nkinds : 0);
  if (m.m_nodes_trans.size() < nn || m.m_coords.size() < 3 * nn ||
      m.m_materials.size() < static_cast<size_t>(m.m_nelements) ||
      (m.m_ncomponents > 0 && (m.m_values.size() < nn * nkinds ||
                               m.m_cname.size() < static_cast<size_t>(m.m_ncomponents) ||
                               m.m_cunit.size() < static_cast<size_t>(m.m_ncomponents) ||
                               m.m_veclen.size() < static_cast<size_t>(m.m_ncomponents)))) {
    log_message(LOG_ERR, "the mesh tables are not complete for %s.\n", name.c_str());
    return Status::logged();
  }
  TypeRun run;
  std::vector<int32_t> local_elems;
  std::vector<int64_t> local_starts;
  if (index && index->model == &m && index->nelements == m.m_nelements) {
    run.elems = m.m_subvolume_elems.data() + index->type_start[type];
    run.conn_start = index->conn_start.data() + index->type_start[type];
    run.count = index->type_start[type + 1] - index->type_start[type];
  } else {
    if (gather_type_run(m, type, local_elems, local_starts, name) != 0) return Status::logged();
    run.elems = local_elems.data();
    run.conn_start = local_starts.data();
    run.count = static_cast<int64_t>(local_elems.size());
  }
  // Record 9 must count exactly the elements records 10 to 13 hold.
  if (run.count != elems) {
    log_message(LOG_ERR, "type %d has %" PRId64 " elements, not %" PRId64 " (%s).\n", type, run.count, elems,
                name.c_str());
    return Status::logged();
  }

  OutFile f;
  if (!f.open(name, "wb")) return Status::logged();  // "can not open %s.\n" is logged

  char title[70];
  std::memset(title, 0, sizeof title);
  std::memcpy(title, m.m_title.data(), std::min(m.m_title.size(), sizeof title));
  f.write("AVS UCD", 7);
  f.put(1.0f);
  f.write(title, sizeof title);
  f.put(static_cast<int32_t>(step));
  f.put(m.m_step_time);
  f.put(static_cast<int32_t>(nodes));
  f.put(int32_t{1});  // desc_type 1: one {id, x, y, z} record per node
  {
    Staged<float> out(f);  // ids are written as their bit patterns
    for (int64_t k = 0; k < nodes; ++k) {
      const size_t idx = static_cast<size_t>(m.m_subvolume_nodes[static_cast<size_t>(node_offset + k)]);
      const int32_t id = static_cast<int32_t>(k + 1);
      float rec[4];
      std::memcpy(&rec[0], &id, sizeof id);
      std::memcpy(&rec[1], &m.m_coords[3 * idx], 3 * sizeof(float));
      out.add_n(rec, 4);
    }
  }
  f.put(static_cast<int32_t>(elems));
  {
    Staged<int32_t> out(f);
    for (int64_t k = 0; k < run.count; ++k) out.add(static_cast<int32_t>(k + 1));
    out.flush();
    for (int64_t k = 0; k < run.count; ++k) out.add(m.m_materials[static_cast<size_t>(run.elems[k])]);
  }
  {
    Staged<int8_t> out(f);
    for (int64_t k = 0; k < run.count; ++k) out.add(static_cast<int8_t>(type));
  }
  {
    const int32_t per = m.m_nodes_per_type[type];
    const int64_t nodes_all = m.m_nnodes;
    const int64_t have = static_cast<int64_t>(m.m_connections.size());
    Staged<int32_t> out(f);
    for (int64_t k = 0; k < run.count; ++k) {
      const int64_t start = run.conn_start[k];
      for (int32_t j = 0; j < per; ++j) {
        const int64_t c = start + j < have ? m.m_connections[static_cast<size_t>(start + j)] : 0;
        const int32_t local = (c >= 1 && c <= nodes_all) ? m.m_nodes_trans[static_cast<size_t>(c - 1)] : 0;
        if (local < 1 || local > nodes) {
          out.flush();
          f.close();
          log_message(LOG_ERR, "element %" PRId64 " names node %" PRId64 ", which is not a node of %s.\n",
                      static_cast<int64_t>(run.elems[k]) + 1, c, name.c_str());
          return Status::logged();
        }
        out.add(local);
      }
    }
  }
  f.put(m.m_ncomponents);
  if (m.m_ncomponents > 0) {
    // Only a count above 0 is followed by the datatype: a mesh without
    // components ends its node section with the count, as the reader expects.
    f.put(int32_t{1});
    int64_t kind = 0;
    const int64_t nflags = static_cast<int64_t>(std::min(m.m_nullflag.size(), m.m_nulldata.size()));
    for (int32_t c = 0; c < m.m_ncomponents; ++c) {
      f.write(m.m_cname[static_cast<size_t>(c)].data(), 16);
      f.write(m.m_cunit[static_cast<size_t>(c)].data(), 16);
      f.put(m.m_veclen[static_cast<size_t>(c)]);
      // The null flag and value of the component's first kind.
      const bool has = kind < nflags;
      f.put(has ? m.m_nullflag[static_cast<size_t>(kind)] : int32_t{0});
      f.put(has ? m.m_nulldata[static_cast<size_t>(kind)] : 0.0f);
      kind += m.m_veclen[static_cast<size_t>(c)];
    }
    const size_t nk = nkinds;
    if (nk > 0) {
      Staged<float> out(f);
      for (int64_t k = 0; k < nodes; ++k) {
        const size_t idx = static_cast<size_t>(m.m_subvolume_nodes[static_cast<size_t>(node_offset + k)]);
        out.add_n(&m.m_values[idx * nk], nk);
      }
    }
  }
  f.put(int32_t{0});  // no element components: they are node values now
  if (!f.close()) return Status::logged();  // "can not write %s.\n" is logged
  return Status::done();
}

Status split_element_types(const Fparam& fp, Model& m, const RankShare& share) {
  std::unique_ptr<InputReader> in = make_input_reader(fp);
  if (!in) return Status::logged();
  LUMO_TRY(split_read_mesh(fp, m, *in));
  return split_loaded_mesh(fp, m, *in, share);
}

Status split_read_mesh(const Fparam& fp, Model& m, InputReader& in) {
  log_message(LOG_RUN, "|||| read multi ucd binary data start.\n");
  const Status rc = in.read_mesh(fp, m);
  if (rc != 0) {
    log_message(LOG_ERR, "read_ucd_ascii_geom error.\n");
    return finish(m, rc);
  }
  log_message(LOG_RUN, "|||| read multi ucd binary data end.\n");
  return Status::done();
}

Status split_loaded_mesh(const Fparam& fp, Model& m, InputReader& in, const RankShare& share) {
  int rc = 0;
  // The per-type files hold every component as a node component; the
  // manifests of the per-type sets still say which came from the elements.
  m.record.split_node_components = m.m_nelemcomponents > 0 ? m.m_nnodecomponents : -1;
  if (m.run.nodesearch) {
    if (connect_sort(m) != 0) {
      log_message(LOG_ERR, "connect_sort error.\n");
      return finish(m, Status::logged());
    }
    m.run.nodesearch = 0;
  }
  int64_t total = 0;
  for (int t = 0; t < kTypeTableSize; ++t) total += m.m_types[t];
  log_message(LOG_RUN, "|||  rank_elems = %d\n", static_cast<int>(total));

  if (!assign_or_log(m.m_elems_per_subvolume, kTypeTableSize, int32_t{0}, "m_elems_per_subvolume"))
    return finish(m, Status::logged());
  if (!assign_or_log(m.m_conns_per_subvolume, kTypeTableSize, int32_t{0}, "m_conns_per_subvolume"))
    return finish(m, Status::logged());
  if (!assign_or_log(m.m_nodes_per_subvolume, kTypeTableSize, int32_t{0}, "m_nodes_per_subvolume"))
    return finish(m, Status::logged());
  m.prov_len = m.m_nnodes / 16 * 2;
  log_message(LOG_RUN, "|||  prov_len = %d\n", static_cast<int>(m.prov_len));
  if (!resize_or_log(m.m_subvolume_nodes, m.prov_len, "m_subvolume_nodes")) return finish(m, Status::logged());
  if (!resize_or_log(m.m_subvolume_trans, m.prov_len, "m_subvolume_trans")) return finish(m, Status::logged());
  m.prov_len_e = total;
  log_message(LOG_RUN, "|||  Fparam.mult_element_type   = %d\n", static_cast<int>(m.m_mixed_types));
  log_message(LOG_RUN, "|||  prov_len_e = %d\n", static_cast<int>(m.prov_len_e));
  if (!resize_or_log(m.m_subvolume_elems, total, "m_subvolume_elems")) return finish(m, Status::logged());
  if (!assign_or_log(m.m_nodes_trans, m.m_nnodes, int32_t{0}, "m_nodes_trans")) return finish(m, Status::logged());
  if (!assign_or_log(m.m_nodeflag, m.m_nnodes, int8_t{0}, "m_nodeflag")) return finish(m, Status::logged());

  log_message(LOG_RUN, "|||  count_in_elements start.\n");
  int64_t offset = 0;
  for (int t = 0; t < kTypeTableSize; ++t) {
    lumo::SubVolumeSpan run;
    run.sv = t;
    run.node_offset = offset;
    int64_t conns = 0;
    if (count_in_elements(fp, m, t, run, conns) != 0) {
      log_message(LOG_ERR, "count_in_subvolume error.\n");
      return finish(m, Status::logged());
    }
    log_message(LOG_RUN, "|||   elem_loop : %7d , subvolume_elems : %7d\n", t, static_cast<int>(run.elems));
    m.m_elems_per_subvolume[static_cast<size_t>(t)] = static_cast<int32_t>(run.elems);
    m.m_nodes_per_subvolume[static_cast<size_t>(t)] = static_cast<int32_t>(run.nodes);
    m.m_conns_per_subvolume[static_cast<size_t>(t)] = static_cast<int32_t>(conns);
    offset += run.nodes;
  }
  log_message(LOG_RUN, "|||  count_in_elements ended.\n");
  // count_in_elements has checked every element's type code and nodes.
  SplitTypeIndex index;
  if (!build_type_index(m, index)) {
    log_message(LOG_ERR, "can not allocate memory(connection starts).\n");
    return finish(m, Status::logged());
  }

  m.m_nsteps = static_cast<int32_t>(fp.end_step - fp.start_step + 1);
  const int64_t range = static_cast<int64_t>(m.m_nsteps) * m.m_nkinds;
  if (!assign_or_log(m.m_value_max, range, 0.0f, "m_value_min") ||
      !assign_or_log(m.m_value_min, range, 0.0f, "m_value_min"))
    return finish(m, Status::logged());
  if (!assign_or_log(m.mt_nulldata, range, 0.0f, "mt_nulldata")) return finish(m, Status::logged());
  if (!assign_or_log(m.mt_nullflag, range, int32_t{0}, "mt_nullflag")) return finish(m, Status::logged());
  if (!assign_or_log(m.m_values, m.m_nnodes * m.m_nkinds, 0.0f, "values")) return finish(m, Status::logged());
  if (m.m_nelemcomponents >= 1) {
    if (!assign_or_log(m.m_node_nelems, m.m_nnodes, int32_t{0}, "m_node_nelems") ||
        !assign_or_log(m.m_node_elem_start, m.m_nnodes, int32_t{0}, "m_node_nelems"))
      return finish(m, Status::logged());
    log_message(LOG_RUN, "|||  set_element_in_node start.\n");
    if (set_element_in_node(m) != 0) {
      log_message(LOG_ERR, "set_element_in_node error.\n");
      return finish(m, Status::logged());
    }
    log_message(LOG_RUN, "|||  set_element_in_node ended.\n");
  }

  for (int64_t s = fp.start_step; s <= fp.end_step; ++s) {
    if (!share.owns_step(s)) continue;
    log_message(LOG_RUN, "<><> time_step %d start.\n", static_cast<int>(s));
    // The reader's own breadcrumb is the step stage's; the split writes
    // its own.
    rc = in.read_step(fp, m, s).code();
    if (rc != 0) {
      log_message(LOG_ERR, "read_ucdbin_data error.\n");
      return finish(m, rc);
    }
    int64_t off = 0;
    for (int t = 0; t < kTypeTableSize; ++t) {
      const int64_t nodes = m.m_nodes_per_subvolume[static_cast<size_t>(t)];
      load_nodes_trans(m, nodes, off);
      lumo::SubVolumeSpan run;
      run.sv = t;
      run.elems = m.m_elems_per_subvolume[static_cast<size_t>(t)];
      run.nodes = nodes;
      run.node_offset = off;
      if (m.m_types[t] != 0 && write_ucdbin(fp, m, s, t, run, &index) != 0) {
        log_message(LOG_ERR, "write_ucdbin error.\n");
        return finish(m, Status::logged());
      }
      // Only this type's entries were set: clearing them clears the table.
      for (int64_t k = off; k < off + nodes; ++k)
        m.m_nodes_trans[static_cast<size_t>(m.m_subvolume_nodes[static_cast<size_t>(k)])] = 0;
      off += nodes;
    }
    log_message(LOG_RUN, "<><> time_step %d ended.\n", static_cast<int>(s));
  }
  return finish(m, Status::done());
}

}  // namespace lumo
