// The mesh of an AVS UCD binary file: header, nodes, elements, connections
// and the component tables. Component values are passed over here; the
// per-step reader loads them.
#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>

#include "core/filter_log.h"
#include "input/ascii_mesh_log.h"
#include "input/ucd_input.h"
#include "input/ucdbin_common.h"
#include "core/parallel.h"

namespace lumo {

using ucdbin_io::ComponentHeader;
using ucdbin_io::Records;

namespace {

// Element type codes a UCD binary file may hold.
bool accepted_type(unsigned code) {
  switch (code) {
    case ELEM_TRIANGLE:
    case ELEM_QUAD:
    case ELEM_TETRA:
    case ELEM_PYRAMID:
    case ELEM_PRISM:
    case ELEM_HEXA:
    case ELEM_TRIANGLE2:
    case ELEM_QUAD2:
    case ELEM_TETRA2:
    case ELEM_HEXA2:
      return true;
    default:
      return false;
  }
}

int name_len(const name16& s) {
  const void* z = std::memchr(s.data(), 0, s.size());
  return z ? static_cast<int>(static_cast<const char*>(z) - s.data()) : 16;
}

struct Section {
  const char* label;   // "node" / "element"
  const char* prefix;  // "mn" / "me"
  std::vector<name16>& name;
  std::vector<name16>& unit;
  std::vector<int32_t>& veclen;
  std::vector<int32_t>& nullflag;
  std::vector<float>& nulldata;
};

Status alloc_section(Section& s, int64_t count) {
  const std::string p = s.prefix;
  return Status::done_if(
      resize_or_log(s.name, count, (p + "_name").c_str()) && resize_or_log(s.unit, count, (p + "_unit").c_str()) &&
      resize_or_log(s.veclen, count, (p + "_veclen").c_str()) &&
      resize_or_log(s.nullflag, count, (p + "_nullflag").c_str()) &&
      resize_or_log(s.nulldata, count, (p + "_nulldata").c_str()));
}

// Reads one component section (count, datatype, headers) and passes over
// its values. items is the node or element count; kinds receives the sum of
// the components' vector lengths.
Status read_section(Records& r, Model& m, Section& s, int32_t count, int64_t items, int32_t& kinds) {
  InFile& f = r.file();
  kinds = 0;
  if (count < 0) {
    log_message(LOG_ERR, "%s component count %d in %s is negative.\n", s.label, count, f.name().c_str());
    return Status::logged();
  }
  if (count == 0) return Status::done();
  int32_t dt = 0;
  if (!r.int_record(dt)) return Status::logged();
  m.m_datatype = dt;
  log_message(LOG_RUN, "||||  m_datatype        : %10d\n", dt);
  if (dt < 1 || dt > 4) {
    log_message(LOG_ERR, "unknown datatype %d of the %s components in %s.\n", dt, s.label, f.name().c_str());
    return Status::logged();
  }
  if (!f.can_hold("component count", count, ucdbin_io::header_bytes(dt) + r.frame())) return Status::logged();
  LUMO_TRY(alloc_section(s, count));

  int64_t sum = 0;
  for (int32_t j = 0; j < count; ++j) {
    ComponentHeader h;
    LUMO_TRY(ucdbin_io::read_component_header(r, dt, h));
    s.name[j] = h.name;
    s.unit[j] = h.unit;
    s.veclen[j] = h.veclen;
    s.nullflag[j] = h.null_flag;
    s.nulldata[j] = h.null_data;
    if (dt == 1) {
      log_message(LOG_RUN, "||||  i  : %2d\n", j);
      log_message(LOG_RUN, "||||  component_name    : %.*s\n", name_len(h.name), h.name.data());
      log_message(LOG_RUN, "||||  unit              : %.*s\n", name_len(h.unit), h.unit.data());
      log_message(LOG_RUN, "||||  veclen            : %10d\n", h.veclen);
      log_message(LOG_RUN, "||||  null_flag         : %10d\n", h.null_flag);
      log_message(LOG_RUN, "||||  null_data         : %10.5f\n", static_cast<double>(h.null_data));
    }
    if (h.veclen < 0) {
      log_message(LOG_ERR, "%s component %d in %s has the negative veclen %d.\n", s.label, j, f.name().c_str(),
                  h.veclen);
      return Status::logged();
    }
    sum += h.veclen;
    if (sum > INT32_MAX) {
      log_message(LOG_ERR, "the %s components in %s have more than %d kinds.\n", s.label, f.name().c_str(),
                  INT32_MAX);
      return Status::logged();
    }
  }
  kinds = static_cast<int32_t>(sum);

  // Pass over the values.
  const int64_t fr = r.frame();
  switch (dt) {
    case 1:  // one record per item with all kinds
      if (!r.skip_items(items, 4 * sum + fr)) return Status::logged();
      break;
    case 2:  // one record per kind with all items
      if (!r.skip_items(sum, 4 * items + fr)) return Status::logged();
      break;
    default:
      for (int32_t j = 0; j < count; ++j) {
        int32_t listed = 0;
        if (!r.int_record(listed)) return Status::logged();
        const int64_t v = s.veclen[j];
        if (dt == 3) {
          // listed records of an item number and its veclen values
          if (!f.can_hold("item count", listed, 4 * (1 + v) + fr)) return Status::logged();
          if (!r.skip_items(listed, 4 * (1 + v) + fr)) return Status::logged();
        } else {
          // one record of item numbers, then veclen records of values
          if (!f.can_hold("item count", listed, 4 * (1 + v))) return Status::logged();
          if (!r.skip_items(listed, 4 * (1 + v)) || !r.skip_items(1 + v, fr)) return Status::logged();
        }
      }
      break;
  }
  return Status::done();
}

void release_sections(Model& m) {
  free_table(m.mn_name);
  free_table(m.mn_unit);
  free_table(m.mn_veclen);
  free_table(m.mn_nullflag);
  free_table(m.mn_nulldata);
  free_table(m.me_name);
  free_table(m.me_unit);
  free_table(m.me_veclen);
  free_table(m.me_nullflag);
  free_table(m.me_nulldata);
}

// Connections of a mesh of one element type, in parallel: each number is
// checked (and, with an id index, turned into a position) on its own; a bad
// one stops the read at the first element that has one, with its message.
Status renumber_uniform(Model& m, const std::string& path, const ucdbin_io::IdIndex* index) {
  const int64_t nn = m.m_nnodes;
  const int64_t per = m.m_nodes_per_type[static_cast<uint8_t>(m.m_element_type)];
  const int64_t total = m.m_nelements * per;
  int32_t* c = m.m_connections.data();
  LowestIndex first_bad(total);
  parallel_ranges(total, 1 << 16, [&](int64_t a, int64_t b) {
    for (int64_t k = a; k < b; ++k) {
      bool bad;
      if (index) {
        const int64_t p = index->find(c[k]);
        bad = p == 0;
        if (!bad) c[k] = static_cast<int32_t>(p);
      } else {
        bad = c[k] < 1 || c[k] > nn;
      }
      if (bad) {
        first_bad.offer(k);
        return;
      }
    }
  });
  const int64_t k = first_bad.lowest();
  if (k == total) return Status::done();
  const int64_t e = k / per;
  if (index)
    log_message(LOG_ERR, "element %lld (id %d) names node id %d, which no node in %s carries.\n",
                static_cast<long long>(e + 1), m.m_elemids[e], c[k], path.c_str());
  else
    log_message(LOG_ERR, "element %lld (id %d) names node %d, outside 1..%lld, in %s.\n",
                static_cast<long long>(e + 1), m.m_elemids[e], c[k], static_cast<long long>(nn), path.c_str());
  return Status::logged();
}

// Turns the connections into 1-based node positions (through the node ids
// when nodesearch is set) and checks that each names a node.
Status renumber_connections(Model& m, const std::string& path) {
  const int32_t* npt = m.m_nodes_per_type;
  const int64_t nn = m.m_nnodes;
  int32_t* c = m.m_connections.data();
  const bool uniform = m.m_mixed_types == 0 && m.m_nelements * npt[static_cast<uint8_t>(m.m_element_type)] ==
                                                   static_cast<int64_t>(m.m_connectsize);
  if (m.run.nodesearch == 1) {
    ucdbin_io::IdIndex index;
    if (!index.build(m.m_ids.data(), nn, true)) {
      log_message(LOG_ERR, "can not allocate memory(node id table).\n");
      return Status::logged();
    }
    if (uniform) {
      LUMO_TRY(renumber_uniform(m, path, &index));
      m.run.nodesearch = 0;
      return Status::done();
    }
    int64_t k = 0;
    for (int64_t e = 0; e < m.m_nelements; ++e) {
      const int32_t cnt = npt[static_cast<uint8_t>(m.m_elemtypes[e])];
      for (int32_t j = 0; j < cnt; ++j, ++k) {
        int64_t p = index.find(c[k]);
        if (p == 0) {
          log_message(LOG_ERR, "element %lld (id %d) names node id %d, which no node in %s carries.\n",
                      static_cast<long long>(e + 1), m.m_elemids[e], c[k], path.c_str());
          return Status::logged();
        }
        c[k] = static_cast<int32_t>(p);
      }
    }
    m.run.nodesearch = 0;
    return Status::done();
  }
  if (uniform) return renumber_uniform(m, path, nullptr);
  int64_t k = 0;
  for (int64_t e = 0; e < m.m_nelements; ++e) {
    const int32_t cnt = npt[static_cast<uint8_t>(m.m_elemtypes[e])];
    for (int32_t j = 0; j < cnt; ++j, ++k) {
      if (c[k] < 1 || c[k] > nn) {
        log_message(LOG_ERR, "element %lld (id %d) names node %d, outside 1..%lld, in %s.\n",
                    static_cast<long long>(e + 1), m.m_elemids[e], c[k], static_cast<long long>(nn),
                    path.c_str());
        return Status::logged();
      }
    }
  }
  return Status::done();
}

// Header phase, first part: marker mode. A framed file starts with the
// length of the 7-byte keyword.
Status detect_markers(InFile& f, Model& m, const std::string& path) {
  int32_t head = 0;
  if (!f.get(head)) return Status::logged();
  log_message(LOG_RUN, "|||| headder           : %10d\n", head);
  m.m_headfoot = head == 7 ? 1 : 0;
  if (!f.seek(0)) return Status::logged();
  log_message(LOG_RUN, "|||| filename          : %s\n", path.c_str());
  log_message(LOG_RUN, "|||| m_headfoot        : %10d\n", m.m_headfoot);
  note_input(m.record, path, "ucd_binary", {form_flag("record_markers", m.m_headfoot == 1), form_flag("geometry", true)});
  return Status::done();
}

// The node count and layout records, logged; a mesh needs a node.
Status read_node_count(Records& r, Model& m, const std::string& path, int32_t& nn, int32_t& desc) {
  if (!r.int_record(nn) || !r.int_record(desc)) return Status::logged();
  m.m_nnodes = nn;
  m.m_desctype = desc;
  log_message(LOG_RUN, "|||| m_nnodes          : %10d\n", nn);
  log_message(LOG_RUN, "|||| m_desctype        : %10d\n", desc);
  if (nn <= 0) {
    m.m_nnodes = 0;
    log_message(LOG_ERR, "node count %d in %s: a mesh needs at least one node.\n", nn, path.c_str());
    return Status::logged();
  }
  return Status::done();
}

// The element count record, logged; a mesh needs an element.
Status read_element_count(Records& r, Model& m, const std::string& path, int32_t& ne) {
  if (!r.int_record(ne)) return Status::logged();
  m.m_nelements = ne;
  log_message(LOG_RUN, "|||| m_nelements       : %10d\n", ne);
  if (ne <= 0) {
    m.m_nelements = 0;
    log_message(LOG_ERR, "element count %d in %s: a mesh needs at least one element.\n", ne, path.c_str());
    return Status::logged();
  }
  return Status::done();
}

// The mesh's element type, from the first type code (accepted), logged.
void note_first_type(Model& m, unsigned first) {
  m.m_element_type = static_cast<int8_t>(first);
  m.m_elemcoms = m.m_nodes_per_type[first];
  log_message(LOG_RUN, "|||| element_type      : %10d\n", static_cast<int>(first));
  log_message(LOG_RUN, "|||| m_element_type    : %10d\n", static_cast<int>(m.m_element_type));
  log_message(LOG_RUN, "|||| m_elemcoms        : %10d\n", m.m_elemcoms);
}

// What the counted type codes tell: whether the mesh mixes types, the count
// per type and the connection count, logged.
void note_type_counts(Model& m, bool mixed, const int64_t count[kTypeTableSize]) {
  m.m_mixed_types = mixed ? 1 : 0;
  m.m_connectsize = 0;
  for (int t = 0; t < kTypeTableSize; ++t) {
    m.m_types[t] += static_cast<int32_t>(count[t]);
    m.m_connectsize += count[t] * m.m_nodes_per_type[t];
  }
  ascii_mesh::log_element_counts(m);
}

// Node phase: count, ids and coordinates, the id order and the extents.
Status read_nodes(Records& r, Model& m, const std::string& path, int64_t chunk) {
  int32_t nn = 0, desc = 0;
  LUMO_TRY(read_node_count(r, m, path, nn, desc));
  if (!r.file().can_hold("node count", nn, desc == 1 ? 16 + r.frame() : 16)) return Status::logged();
  if (!resize_or_log(m.m_coords, 3 * int64_t{nn}, "coords")) return Status::logged();
  if (!resize_or_log(m.m_ids, nn, "ids")) return Status::logged();
  LUMO_TRY(ucdbin_io::read_node_records(r, m, nn, desc, chunk));

  const int64_t bad = ucdbin_io::first_unordered_id(m);
  if (bad >= 0) {
    m.run.nodesearch = 1;
    log_message(LOG_RUN, "     mids[%10lld]        : %d\n", static_cast<long long>(bad), m.m_ids[bad]);
    log_message(LOG_RUN, "     Fparam.nodesearch : %d\n", m.run.nodesearch);
  }
  ascii_mesh::compute_extents(m);
  log_message(LOG_RUN, "|||| max -> %8.2f, %8.2f, %8.2f\n", static_cast<double>(m.m_max[0]),
              static_cast<double>(m.m_max[1]), static_cast<double>(m.m_max[2]));
  log_message(LOG_RUN, "|||| min -> %8.2f, %8.2f, %8.2f\n", static_cast<double>(m.m_min[0]),
              static_cast<double>(m.m_min[1]), static_cast<double>(m.m_min[2]));
  return Status::done();
}

// Element phase: count, ids, materials and type codes.
Status read_elements(Records& r, Model& m, const std::string& path, int64_t chunk) {
  int32_t ne = 0;
  LUMO_TRY(read_element_count(r, m, path, ne));
  // Each element takes at least its id, material and type code.
  if (!r.file().can_hold("element count", ne, 9)) return Status::logged();
  if (!resize_or_log(m.m_elemids, ne, "elemids")) return Status::logged();
  if (!r.array_record(m.m_elemids.data(), ne, chunk)) return Status::logged();
  LUMO_TRY(ucdbin_io::element_ids_differ(m, ne, path));
  log_message(LOG_RUN, "|||| element id read         \n");
  if (!resize_or_log(m.m_materials, ne, "materials")) return Status::logged();
  if (!r.array_record(m.m_materials.data(), ne, chunk)) return Status::logged();
  log_message(LOG_RUN, "|||| element material read   \n");
  if (!resize_or_log(m.m_elemtypes, ne, "elemtypes")) return Status::logged();
  return Status::done_if(r.array_record(m.m_elemtypes.data(), ne, 4 * chunk));
}

// Check phase for the type codes: every code accepted; the mesh's element
// type, whether it mixes types, the count per type and the connection count.
Status check_types(Model& m) {
  const unsigned first = static_cast<uint8_t>(m.m_elemtypes[0]);
  if (!accepted_type(first)) {
    log_message(LOG_ERR, "Unkown element type : %d\n", static_cast<int>(first));
    return Status::logged();
  }
  note_first_type(m, first);

  // The codes are counted in parallel, piece by piece; an unknown code
  // stops the read at the first element that has one.
  const int64_t ne = m.m_nelements;
  const int8_t* types = m.m_elemtypes.data();
  std::mutex mu;
  int64_t count[kTypeTableSize] = {};
  bool mixed = false;
  LowestIndex first_bad(ne);
  parallel_ranges(ne, 1 << 16, [&](int64_t a, int64_t b) {
    int64_t local[kTypeTableSize] = {};
    bool local_mixed = false;
    for (int64_t e = a; e < b; ++e) {
      const unsigned code = static_cast<uint8_t>(types[e]);
      if (!accepted_type(code)) {
        first_bad.offer(e);
        break;
      }
      local_mixed |= code != first;
      ++local[code];
    }
    std::lock_guard<std::mutex> lock(mu);
    for (int t = 0; t < kTypeTableSize; ++t) count[t] += local[t];
    mixed |= local_mixed;
  });
  if (const int64_t bad = first_bad.lowest(); bad < ne) {
    log_message(LOG_ERR, "Unkown element type : %d\n", static_cast<int>(static_cast<uint8_t>(types[bad])));
    return Status::logged();
  }
  note_type_counts(m, mixed, count);
  return Status::done();
}

// Connection phase: the connection record, then the node numbers.
Status read_connections(Records& r, Model& m, const std::string& path, int64_t chunk) {
  if (!r.file().can_hold("connection count", m.m_connectsize, 4)) return Status::logged();
  if (!resize_or_log(m.m_connections, m.m_connectsize, "connections")) return Status::logged();
  if (!r.array_record(m.m_connections.data(), m.m_connectsize, chunk)) return Status::logged();
  return renumber_connections(m, path);
}

// Table phase: the node and the element component sections and the kind
// and component totals.
Status read_sections(Records& r, Model& m, Section& nodes, Section& elems, const std::string& path) {
  int32_t count = 0;
  if (!r.int_record(count)) return Status::logged();
  m.m_nnodecomponents = count;
  log_message(LOG_RUN, "|||| m_nnodecomponents : %10d\n", count);
  LUMO_TRY(read_section(r, m, nodes, count, m.m_nnodes, m.m_nnodekinds));
  log_message(LOG_RUN, "|||| m_nnodekinds      : %10d\n", m.m_nnodekinds);

  if (!r.int_record(count)) return Status::logged();
  m.m_nelemcomponents = count;
  log_message(LOG_RUN, "|||| m_nelemcomponents : %10d\n", count);
  LUMO_TRY(read_section(r, m, elems, count, m.m_nelements, m.m_nelemkinds));

  const int64_t kinds = int64_t{m.m_nnodekinds} + m.m_nelemkinds;
  const int64_t comps = int64_t{m.m_nnodecomponents} + m.m_nelemcomponents;
  if (kinds > INT32_MAX || comps > INT32_MAX) {
    log_message(LOG_ERR, "the components in %s have more than %d kinds.\n", path.c_str(), INT32_MAX);
    return Status::logged();
  }
  m.m_nkinds = static_cast<int32_t>(kinds);
  m.m_ncomponents = static_cast<int32_t>(comps);
  log_message(LOG_RUN, "|||| m_nelemkinds      : %10d\n", m.m_nelemkinds);
  log_message(LOG_RUN, "|||| m_ncomponents     : %10d\n", m.m_ncomponents);
  log_message(LOG_RUN, "|||| m_nkinds          : %10d\n", m.m_nkinds);
  return Status::done();
}

// Fill phase: the component tables of the model, node components first,
// one null flag and value per kind.
Status merge_components(Model& m, const Section& nodes, const Section& elems) {
  if (m.m_ncomponents <= 0) return Status::done();
  if (!resize_or_log(m.m_cname, m.m_ncomponents, "components") ||
      !resize_or_log(m.m_cunit, m.m_ncomponents, "components") ||
      !resize_or_log(m.m_veclen, m.m_ncomponents, "components") ||
      !resize_or_log(m.m_nullflag, m.m_nkinds, "components") || !resize_or_log(m.m_nulldata, m.m_nkinds, "components"))
    return Status::logged();
  int64_t kind = 0;
  int64_t pos = 0;
  for (const Section* s : {&nodes, &elems}) {
    for (size_t j = 0; j < s->name.size(); ++j, ++pos) {
      m.m_cname[pos] = s->name[j];
      m.m_cunit[pos] = s->unit[j];
      m.m_veclen[pos] = s->veclen[j];
      for (int32_t t = 0; t < s->veclen[j]; ++t, ++kind) {
        m.m_nullflag[kind] = s->nullflag[j];
        m.m_nulldata[kind] = s->nulldata[j];
      }
    }
  }
  return Status::done();
}

Status read_geom(const Fparam& fp, Model& m) {
  const std::string path = step_file_name(fp, fp.start_step);
  const int64_t chunk = ucdbin_io::chunk_values(fp.blocksize);
  InFile f;
  if (!f.open(path, true)) {
    log_message(LOG_ERR, "can not open %s .\n", path.c_str());
    return Status::logged();
  }
  LUMO_TRY(detect_markers(f, m, path));
  Records r(f, m.m_headfoot == 1);
  Section nodes{"node", "mn", m.mn_name, m.mn_unit, m.mn_veclen, m.mn_nullflag, m.mn_nulldata};
  Section elems{"element", "me", m.me_name, m.me_unit, m.me_veclen, m.me_nullflag, m.me_nulldata};
  LUMO_TRY(ucdbin_io::read_file_header(r, m, "||||"));
  LUMO_TRY(read_nodes(r, m, path, chunk));
  LUMO_TRY(read_elements(r, m, path, chunk));
  LUMO_TRY(check_types(m));
  LUMO_TRY(read_connections(r, m, path, chunk));
  LUMO_TRY(read_sections(r, m, nodes, elems, path));
  LUMO_TRY(merge_components(m, nodes, elems));
  m.m_filesize = f.size();
  log_message(LOG_RUN, "|||| m_filesize        : %10lld\n", static_cast<long long>(m.m_filesize));
  return Status::done();
}

// The whole file's description without its mesh, for a rank that reads a
// share of the mesh: the counts, the element types (their codes are read
// piece by piece and counted), the connection count and the component
// tables. The node and element tables are passed over.
Status read_header(const Fparam& fp, Model& m) {
  const std::string path = step_file_name(fp, fp.start_step);
  InFile f;
  if (!f.open(path, true)) {
    log_message(LOG_ERR, "can not open %s .\n", path.c_str());
    return Status::logged();
  }
  LUMO_TRY(detect_markers(f, m, path));
  Records r(f, m.m_headfoot == 1);
  Section nodes{"node", "mn", m.mn_name, m.mn_unit, m.mn_veclen, m.mn_nullflag, m.mn_nulldata};
  Section elems{"element", "me", m.me_name, m.me_unit, m.me_veclen, m.me_nullflag, m.me_nulldata};
  LUMO_TRY(ucdbin_io::read_file_header(r, m, "||||"));
  int32_t nn = 0, desc = 0;
  LUMO_TRY(read_node_count(r, m, path, nn, desc));
  const int64_t node_bytes = desc == 1 ? int64_t{nn} * (16 + r.frame()) : 4 * (4 * int64_t{nn} + r.frame());
  if (!r.skip_items(1, node_bytes)) return Status::logged();
  int32_t ne = 0;
  LUMO_TRY(read_element_count(r, m, path, ne));
  if (!r.skip_items(2, 4 * int64_t{ne} + r.frame())) return Status::logged();
  // The type codes, a piece at a time, as check_types takes them: the first
  // one (accepted) gives the mesh's type; then every code counted.
  if (!r.open()) return Status::logged();
  constexpr int64_t kPiece = int64_t{1} << 20;
  std::vector<int8_t> codes;
  int64_t count[kTypeTableSize] = {};
  unsigned first = 0;
  bool mixed = false;
  for (int64_t done = 0; done < ne; done += kPiece) {
    const int64_t n = std::min<int64_t>(kPiece, ne - done);
    codes.resize(static_cast<size_t>(n));
    if (!f.read(codes.data(), codes.size())) return Status::logged();
    for (int64_t e = 0; e < n; ++e) {
      const unsigned code = static_cast<uint8_t>(codes[static_cast<size_t>(e)]);
      if (!accepted_type(code)) {
        log_message(LOG_ERR, "Unkown element type : %d\n", static_cast<int>(code));
        return Status::logged();
      }
      if (done + e == 0) {
        first = code;
        note_first_type(m, first);
      }
      mixed |= code != first;
      ++count[code];
    }
  }
  if (!r.close()) return Status::logged();
  note_type_counts(m, mixed, count);
  if (!r.skip_items(1, 4 * m.m_connectsize + r.frame())) return Status::logged();
  LUMO_TRY(read_sections(r, m, nodes, elems, path));
  LUMO_TRY(merge_components(m, nodes, elems));
  m.m_filesize = f.size();
  log_message(LOG_RUN, "|||| m_filesize        : %10lld\n", static_cast<long long>(m.m_filesize));
  return Status::done();
}

}  // namespace

Status read_ucdbin_header(const Fparam& fp, Model& m) {
  const Status rc = read_header(fp, m);
  release_sections(m);
  return rc;
}

Status read_ucdbin_geom(const Fparam& fp, Model& m) {
  const Status rc = read_geom(fp, m);
  // The section tables live only while the file is read.
  release_sections(m);
  return rc;
}

}  // namespace lumo
