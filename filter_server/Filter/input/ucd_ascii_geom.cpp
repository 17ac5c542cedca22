// Sections of a UCD ASCII step block: the geometry section (nodes, cells)
// and the variable section (node data, cell data averaged onto the nodes).
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/filter_log.h"
#include "input/ascii_mesh_log.h"
#include "core/io/ascii_scan.h"
#include "input/duplicate_ids.h"
#include "core/part_ranges.h"
#include "input/text_chunks.h"
#include "input/ucd_ascii_internal.h"
#include "input/ucd_input.h"
#include "core/parallel.h"
#include "core/ranks/ranks.h"

namespace lumo {

namespace {

using ascii_scan::Bad;
using ascii_scan::Fields;
using ucd_ascii::report_field;

constexpr int kMaxCellNodes = 20;

struct CellType {
  char name[8];
  int8_t code;
  int nodes;
};

// Tried in this order; the first name the type field contains decides.
constexpr CellType kCellTypes[14] = {
    {"hex2", ELEM_HEXA2, 20}, {"prism2", ELEM_PRISM2, 15}, {"pyr2", ELEM_PYRAMID2, 13},
    {"tet2", ELEM_TETRA2, 10}, {"quad2", ELEM_QUAD2, 8},    {"tri2", ELEM_TRIANGLE2, 6},
    {"line2", ELEM_LINE2, 3},  {"hex", ELEM_HEXA, 8},       {"prism", ELEM_PRISM, 6},
    {"pyr", ELEM_PYRAMID, 5},  {"tet", ELEM_TETRA, 4},      {"quad", ELEM_QUAD, 4},
    {"tri", ELEM_TRIANGLE, 3}, {"line", ELEM_LINE, 2},
};

CellType cell_type_of(std::string_view field) {
  for (const CellType& t : kCellTypes)
    if (field.find(t.name) != std::string_view::npos) return t;
  return CellType{"pt", ELEM_POINT, 1};
}

// Reads the first two integers of a count line (more fields are ignored).
Status read_two_counts(LineReader& r, std::string& line, const char* what, int64_t& a, int64_t& b) {
  if (!ucd_ascii::next_counted(r, line)) {
    ucd_ascii::report_eof(r, what, 1, 1);
    return Status::logged();
  }
  Fields f(line);
  std::string_view t1, t2;
  if (!f.next(t1)) {
    ucd_ascii::report_short(r, what, 0, 2);
    return Status::logged();
  }
  if (!f.next(t2)) {
    ucd_ascii::report_short(r, what, 1, 2);
    return Status::logged();
  }
  Bad bad = ascii_scan::int_field(t1, a);
  if (bad != Bad::none) {
    report_field(r, 1, "count", t1, bad);
    return Status::logged();
  }
  bad = ascii_scan::int_field(t2, b);
  if (bad != Bad::none) {
    report_field(r, 2, "count", t2, bad);
    return Status::logged();
  }
  return Status::done();
}

// Grows the connection table so that it holds at least need entries.
Status grow_connections(Model& m, int64_t need, int64_t cap_limit) {
  int64_t size = static_cast<int64_t>(m.m_connections.size());
  if (need <= size) return Status::done();
  int64_t next = std::max(need, std::min(cap_limit, size + size / 2 + 1024));
  return Status::done_if(resize_or_log(m.m_connections, next, "m_connections"));
}

}  // namespace

namespace {

// Header and check phase: the node and cell counts, refused when the file
// holds no mesh, when 32-bit numbers cannot count it or when the bytes left
// in the file cannot hold it.
Status read_mesh_counts(LineReader& r, std::string& line, int64_t& nnodes, int64_t& nelems) {
  const std::string& name = r.name();
  LUMO_TRY(read_two_counts(r, line, "geometry count line", nnodes, nelems));
  if (nnodes <= 0 || nelems <= 0) {
    log_message(LOG_ERR, "%s: line %lld: %lld nodes and %lld cells: the file holds no mesh.\n",
                name.c_str(), static_cast<long long>(r.line_number()), static_cast<long long>(nnodes),
                static_cast<long long>(nelems));
    return Status::logged();
  }
  // Nodes and elements are numbered with 32-bit integers; and each node or
  // cell line takes at least 8 bytes, which refuses counts the file cannot
  // hold before anything is allocated for them.
  const int64_t left = file_size_of(name) - r.tell();
  if (nnodes > INT32_MAX || nelems > INT32_MAX) {
    log_message(LOG_ERR, "%s: line %lld: %lld nodes and %lld cells are more than 32-bit numbers can count.\n",
                name.c_str(), static_cast<long long>(r.line_number()), static_cast<long long>(nnodes),
                static_cast<long long>(nelems));
    return Status::logged();
  }
  if ((nnodes + nelems) * 8 > left + 1) {
    log_message(LOG_ERR, "%s: line %lld: %lld nodes and %lld cells do not fit in the %lld bytes left.\n",
                name.c_str(), static_cast<long long>(r.line_number()), static_cast<long long>(nnodes),
                static_cast<long long>(nelems), static_cast<long long>(left));
    return Status::logged();
  }
  return Status::done();
}

// Table phase: the node and element tables of the counted mesh.
Status alloc_mesh(Model& m, int64_t nnodes, int64_t nelems) {
  if (!resize_or_log(m.m_ids, nnodes, "m_ids")) return Status::logged();
  if (!resize_or_log(m.m_coords, 3 * nnodes, "m_coords")) return Status::logged();
  if (!resize_or_log(m.m_elemids, nelems, "m_connections") || !resize_or_log(m.m_materials, nelems, "m_connections") ||
      !resize_or_log(m.m_elemtypes, nelems, "m_connections"))
    return Status::logged();
  // The table would hold 20 entries per cell at most; it is sized from the
  // first cell's type and grows only for meshes that need more.
  free_table(m.m_connections);
  return Status::done();
}

// Where the record parsers below send what is wrong with a line: Loud
// writes the error line of the serial loop (the reader's line number), Quiet
// nothing (a chunk read in parallel only fails; the serial loop then reads
// it again and writes the error).
struct Loud {
  const LineReader& r;
  void short_line(const char* what, int have, int need) const { ucd_ascii::report_short(r, what, have, need); }
  void bad(int field, const char* what, std::string_view t, Bad why) const { report_field(r, field, what, t, why); }
  void outside(int64_t cell, int32_t node, int64_t nnodes) const {
    log_message(LOG_ERR, "%s: line %lld: cell %lld names node %d, not one of the nodes 1 to %lld.\n",
                r.name().c_str(), static_cast<long long>(r.line_number()), static_cast<long long>(cell), node,
                static_cast<long long>(nnodes));
  }
};
struct Quiet {
  void short_line(const char*, int, int) const {}
  void bad(int, const char*, std::string_view, Bad) const {}
  void outside(int64_t, int32_t, int64_t) const {}
};

// A node line [b, e): an id and three coordinates.
template <class Sink>
[[gnu::always_inline]] inline bool parse_node(const char* b, const char* e, int32_t& id, float* p, const Sink& s) {
  Fields f(b, e);
  std::string_view t;
  Bad bad = Bad::none;
  if (!f.next_int(id, bad, t)) {
    s.short_line("node line", 0, 4);
    return false;
  }
  if (bad != Bad::none) {
    s.bad(1, "node id", t, bad);
    return false;
  }
  for (int a = 0; a < 3; ++a) {
    if (!f.next_coord(p[a], bad, t)) {
      s.short_line("node line", 1 + a, 4);
      return false;
    }
    if (bad != Bad::none) {
      s.bad(2 + a, "coordinate", t, bad);
      return false;
    }
  }
  return true;
}

// Node phase, one line after the other from node `from` on.
bool node_lines_serial(LineReader& r, std::string& line, Model& m, int64_t from) {
  const int64_t nnodes = m.m_nnodes;
  int32_t* ids = m.m_ids.data();
  float* xyz = m.m_coords.data();
  const Loud loud{r};
  for (int64_t i = from; i < nnodes; ++i) {
    if (!ucd_ascii::next_counted(r, line)) {
      ucd_ascii::report_eof(r, "node line", i + 1, nnodes);
      return false;
    }
    if (!parse_node(line.data(), line.data() + line.size(), ids[i], xyz + 3 * i, loud)) return false;
  }
  return true;
}

// Node phase: an id and three coordinates per line, chunks of the section
// in parallel when it is large.
bool read_node_lines(LineReader& r, std::string& line, Model& m) {
  int32_t* ids = m.m_ids.data();
  float* xyz = m.m_coords.data();
  const size_t piece = r.piece();
  return text_chunks::read_section(
      r, 0, m.m_nnodes,
      [&](std::vector<text_chunks::Chunk>& chunks) {
        text_chunks::parallel_chunks(chunks, [&](text_chunks::Chunk& c, int64_t) {
          const Quiet quiet;
          text_chunks::for_each_record(c, piece, [&](const char* b, const char* e, int64_t i) {
            return parse_node(b, e, ids[i], xyz + 3 * i, quiet);
          });
        });
        return text_chunks::first_failed(chunks);
      },
      [&](int64_t from) { return node_lines_serial(r, line, m, from); });
}

// The type of the last type field seen: cells of one type follow each
// other, and the same field gives the same type without trying the names
// again.
struct TypeCache {
  std::string text;
  CellType type{"pt", ELEM_POINT, 1};
  const CellType& of(std::string_view t) {
    if (!ascii_scan::same_field(t, text)) {
      text.assign(t.data(), t.size());
      type = cell_type_of(t);
    }
    return type;
  }
};

// The start of a cell line: id, material and type.
template <class Sink>
[[gnu::always_inline]] inline bool parse_cell_head(Fields& f, int32_t& eid, int32_t& mat, TypeCache& tc, CellType& ct,
                                                   const Sink& s) {
  std::string_view t;
  Bad bad = Bad::none;
  if (!f.next_int(eid, bad, t)) {
    s.short_line("cell line", 0, 4);
    return false;
  }
  if (bad != Bad::none) {
    s.bad(1, "cell id", t, bad);
    return false;
  }
  if (!f.next_int(mat, bad, t)) {
    s.short_line("cell line", 1, 4);
    return false;
  }
  if (bad != Bad::none) {
    s.bad(2, "material", t, bad);
    return false;
  }
  if (!f.next(t)) {
    s.short_line("cell line", 2, 4);
    return false;
  }
  ct = tc.of(t);
  return true;
}

// The node ids of cell e (0-based) into c. Node ids may be written as real
// numbers; they must be whole. With ids 1..n (search unset) the ids are the
// node numbers and are used as such (no renumbering follows): an id outside
// them names no node.
template <class Sink>
[[gnu::always_inline]] inline bool parse_cell_nodes(Fields& f, const CellType& ct, int32_t* c, bool search,
                                                    int64_t nnodes, int64_t e, const Sink& s) {
  std::string_view t;
  Bad bad = Bad::none;
  for (int k = 0; k < ct.nodes; ++k) {
    if (!f.next_node_id(c[k], bad, t)) {
      s.short_line("cell line", 3 + k, 3 + ct.nodes);
      return false;
    }
    if (bad != Bad::none) {
      s.bad(4 + k, "node id", t, bad);
      return false;
    }
    if (!search && (c[k] < 1 || c[k] > nnodes)) {
      s.outside(e + 1, c[k], nnodes);
      return false;
    }
  }
  return true;
}

// What the cell loop carries from one cell to the next.
struct CellLoop {
  int64_t conn = 0;  // connection entries of the cells read
  int8_t first_code = 0;
  bool mixed = false;
  TypeCache tc;
};

// Cell phase, one line after the other, cells from .. to-1. The first cell
// sizes the connection table from its type.
bool cell_lines_serial(LineReader& r, std::string& line, Model& m, bool search, CellLoop& st, int64_t from,
                       int64_t to) {
  const int64_t nnodes = m.m_nnodes, nelems = m.m_nelements;
  int32_t* eids = m.m_elemids.data();
  int32_t* mats = m.m_materials.data();
  int8_t* types = m.m_elemtypes.data();
  const Loud loud{r};
  for (int64_t e = from; e < to; ++e) {
    if (!ucd_ascii::next_counted(r, line)) {
      m.m_connectsize = st.conn;
      ucd_ascii::report_eof(r, "cell line", e + 1, nelems);
      return false;
    }
    Fields f(line);
    CellType ct;
    if (!parse_cell_head(f, eids[e], mats[e], st.tc, ct, loud)) return false;
    if (e == 0) {
      st.first_code = ct.code;
      if (grow_connections(m, nelems * ct.nodes, nelems * kMaxCellNodes).failed()) return false;
    } else if (ct.code != st.first_code) {
      st.mixed = true;
    }
    if (st.conn + ct.nodes > static_cast<int64_t>(m.m_connections.size()) &&
        grow_connections(m, st.conn + ct.nodes, nelems * kMaxCellNodes).failed())
      return false;
    if (!parse_cell_nodes(f, ct, m.m_connections.data() + st.conn, search, nnodes, e, loud)) return false;
    types[e] = ct.code;
    m.m_element_type = ct.code;
    m.m_elemcoms = ct.nodes;
    ++m.m_types[ct.code];
    st.conn += ct.nodes;
  }
  return true;
}

// One chunk of cell lines read in parallel. Its connections are written
// from `assumed` on (the cells of the window before it taken to have as many
// nodes as the first cell) for as long as its cells have that many; when
// the offsets found afterwards differ, or a cell has another count, the
// chunk's connections are read again at their true place.
struct CellChunk {
  int64_t assumed = 0, actual = 0, local = 0;
  bool regular = true, mixed = false;
  int32_t types[kTypeTableSize] = {};
  CellType last{"pt", ELEM_POINT, 1};
  TypeCache tc;
};

// The connection table grown to hold need entries, without an error line
// (the serial loop writes its own when it cannot grow it either).
bool grow_quietly(Model& m, int64_t need) {
  if (need <= static_cast<int64_t>(m.m_connections.size())) return true;
  return try_resize(m.m_connections, need);
}

// Cell phase: id, material, type and node ids per line; the connections
// keep the ids when `search` is set, else they must be node numbers. The
// connection count is set whether or not every line could be read.
bool read_cell_lines(LineReader& r, std::string& line, Model& m, bool search, bool& mixed) {
  const int64_t nnodes = m.m_nnodes, nelems = m.m_nelements;
  m.m_connectsize = 0;
  mixed = false;
  CellLoop st;
  if (!cell_lines_serial(r, line, m, search, st, 0, 1)) return false;
  const int n0 = m.m_elemcoms;
  int32_t* eids = m.m_elemids.data();
  int32_t* mats = m.m_materials.data();
  int8_t* types = m.m_elemtypes.data();
  const size_t piece = r.piece();
  std::vector<CellChunk> cc;
  std::vector<int64_t> redo;
  const bool ok = text_chunks::read_section(
      r, 1, nelems,
      [&](std::vector<text_chunks::Chunk>& chunks) -> int64_t {
        const int64_t wfirst = chunks.front().first;
        const int64_t wrecords = chunks.back().first + chunks.back().take - wfirst;
        if (!grow_quietly(m, st.conn + wrecords * n0)) return 0;
        int32_t* conn = m.m_connections.data();
        cc.clear();
        cc.resize(chunks.size());
        text_chunks::parallel_chunks(chunks, [&](text_chunks::Chunk& c, int64_t k) {
          CellChunk& x = cc[static_cast<size_t>(k)];
          x.assumed = st.conn + (c.first - wfirst) * n0;
          int32_t scratch[kMaxCellNodes];
          const Quiet quiet;
          text_chunks::for_each_record(c, piece, [&](const char* b, const char* e, int64_t i) {
            Fields f(b, e);
            CellType ct;
            if (!parse_cell_head(f, eids[i], mats[i], x.tc, ct, quiet)) return false;
            int32_t* out = scratch;
            if (x.regular && ct.nodes == n0)
              out = conn + x.assumed + x.local;
            else
              x.regular = false;
            if (!parse_cell_nodes(f, ct, out, search, nnodes, i, quiet)) return false;
            types[i] = ct.code;
            ++x.types[ct.code];
            if (ct.code != st.first_code) x.mixed = true;
            x.last = ct;
            x.local += ct.nodes;
            return true;
          });
        });
        const int64_t failed = text_chunks::first_failed(chunks);
        const size_t upto = failed < 0 ? chunks.size() : static_cast<size_t>(failed);
        int64_t at = st.conn;
        redo.clear();
        for (size_t k = 0; k < upto; ++k) {
          cc[k].actual = at;
          if (!cc[k].regular || at != cc[k].assumed) redo.push_back(static_cast<int64_t>(k));
          at += cc[k].local;
        }
        if (!redo.empty()) {
          if (!grow_quietly(m, at)) return 0;
          conn = m.m_connections.data();
          parallel_ranges(static_cast<int64_t>(redo.size()), 1, [&](int64_t a, int64_t b) {
            for (int64_t j = a; j < b; ++j) {
              const size_t k = static_cast<size_t>(redo[static_cast<size_t>(j)]);
              text_chunks::Chunk c = chunks[k];
              CellChunk& x = cc[k];
              int64_t to = x.actual;
              const Quiet quiet;
              text_chunks::for_each_record(c, piece, [&](const char* b, const char* e, int64_t i) {
                Fields f(b, e);
                CellType ct;
                int32_t eid, mat;
                if (!parse_cell_head(f, eid, mat, x.tc, ct, quiet) ||
                    !parse_cell_nodes(f, ct, conn + to, search, nnodes, i, quiet))
                  return false;
                to += ct.nodes;
                return true;
              });
            }
          });
        }
        for (size_t k = 0; k < upto; ++k) {
          for (int t = 0; t < kTypeTableSize; ++t) m.m_types[t] += cc[k].types[t];
          st.mixed = st.mixed || cc[k].mixed;
          m.m_element_type = cc[k].last.code;
          m.m_elemcoms = cc[k].last.nodes;
        }
        st.conn = at;
        return failed;
      },
      [&](int64_t from) { return cell_lines_serial(r, line, m, search, st, from, nelems); });
  if (!ok) return false;
  mixed = st.mixed;
  m.m_connectsize = st.conn;
  m.m_connections.resize(static_cast<size_t>(st.conn));
  return true;
}
// No id of the node (cell) section is given twice: otherwise one line names
// the file, the id and both lines. The section's records are its lines
// from first_line + 1 on, one record a line (when the reader counted
// otherwise, the records are named by number).
Status ids_differ(const LineReader& r, const int32_t* ids, int64_t n, int64_t first_line, const char* what) {
  const DuplicateId d = find_duplicate_id(ids, n);
  if (!d.found()) return Status::done_if(ids_differ(d, (std::string(what) + " id check").c_str()));
  if (r.line_number() == first_line + n)
    log_message(LOG_ERR, "%s: line %lld: %s id %d was given before, on line %lld: the mesh is ambiguous.\n",
                r.name().c_str(), static_cast<long long>(first_line + d.again + 1), what, ids[d.again],
                static_cast<long long>(first_line + d.first + 1));
  else
    log_message(LOG_ERR, "%s: %s id %d is given twice, to %ss %lld and %lld: the mesh is ambiguous.\n",
                r.name().c_str(), what, ids[d.again], what, static_cast<long long>(d.first + 1),
                static_cast<long long>(d.again + 1));
  return Status::logged();
}

}  // namespace

Status read_ucd_ascii_geom(const Fparam& fp, Model& m, UcdAsciiFile& u) {
  if (!ucd_ascii::is_open(u)) {
    log_message(LOG_ERR, "Can't open file : %s\n", ucd_ascii::file_name(fp, u).c_str());
    return Status::logged();
  }
  LineReader& r = *u.reader;
  if (u.oldformat) r.rewind();

  std::string line;
  line.reserve(1024);
  int64_t nnodes = 0, nelems = 0;
  LUMO_TRY(read_mesh_counts(r, line, nnodes, nelems));
  m.m_nnodes = nnodes;
  m.m_nelements = nelems;
  LUMO_TRY(alloc_mesh(m, nnodes, nelems));
  const int64_t node_line0 = r.line_number();
  if (!read_node_lines(r, line, m)) return Status::logged();
  LUMO_TRY(ids_differ(r, m.m_ids.data(), nnodes, node_line0, "node"));

  m.run.nodesearch = 0;
  ascii_mesh::check_node_ids(m);
  ascii_mesh::set_extents(m);

  bool mixed = false;
  const int64_t cell_line0 = r.line_number();
  if (!read_cell_lines(r, line, m, m.run.nodesearch != 0, mixed)) return Status::logged();
  LUMO_TRY(ids_differ(r, m.m_elemids.data(), nelems, cell_line0, "cell"));
  m.m_mixed_types = mixed ? 1 : 0;

  ascii_mesh::log_element_counts(m);
  return Status::done();
}

namespace {

using Section = UcdAsciiComponents;

// Blank-padded 16 characters; a tab counts as a blank, as everywhere in
// the variable section.
name16 padded(std::string_view s) {
  name16 out;
  out.fill(' ');
  const size_t n = std::min<size_t>(s.size(), out.size());
  for (size_t i = 0; i < n; ++i) out[i] = s[i] == '\t' ? ' ' : s[i];
  return out;
}

std::string_view trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\n' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

// Component line and label lines of one part of a variable section.
Status read_components(LineReader& r, std::string& line, const char* part, int32_t nkinds, Section& s) {
  std::string what = std::string(part) + " component line";
  if (!ucd_ascii::next_counted(r, line)) {
    ucd_ascii::report_eof(r, what.c_str(), 1, 1);
    return Status::logged();
  }
  Fields f(line);
  std::string_view t;
  if (!f.next(t)) {
    ucd_ascii::report_short(r, what.c_str(), 0, 1);
    return Status::logged();
  }
  int64_t p = 0;
  const Bad pbad = ascii_scan::int_field(t, p);
  if (pbad == Bad::not_integer) {
    report_field(r, 1, "component count", t, pbad);
    return Status::logged();
  }
  if (pbad != Bad::none || p < 1 || p > nkinds) {
    log_message(LOG_ERR, "%s: line %lld: %.*s components for %d kinds.\n", r.name().c_str(),
                static_cast<long long>(r.line_number()), static_cast<int>(t.size()), t.data(), nkinds);
    return Status::logged();
  }
  s.ncomp = static_cast<int32_t>(p);
  s.veclen.assign(static_cast<size_t>(p), 0);
  int64_t sum = 0;
  for (int64_t j = 0; j < p; ++j) {
    if (!f.next(t)) {
      ucd_ascii::report_short(r, what.c_str(), static_cast<int>(1 + j), static_cast<int>(1 + p));
      return Status::logged();
    }
    int64_t v = 0;
    const Bad vbad = ascii_scan::int_field(t, v);
    if (vbad == Bad::not_integer) {
      report_field(r, static_cast<int>(2 + j), "vector length", t, vbad);
      return Status::logged();
    }
    if (vbad != Bad::none || v < 1 || v > nkinds) {
      log_message(LOG_ERR, "%s: line %lld: vector length %.*s of component %lld is not one of 1 to %d.\n",
                  r.name().c_str(), static_cast<long long>(r.line_number()), static_cast<int>(t.size()), t.data(),
                  static_cast<long long>(j + 1), nkinds);
      return Status::logged();
    }
    s.veclen[static_cast<size_t>(j)] = static_cast<int32_t>(v);
    sum += v;
  }
  // The vector lengths decide which kinds belong to which component in
  // every table written later; they must cover the kinds exactly.
  if (sum != nkinds) {
    log_message(LOG_ERR, "%s: line %lld: the vector lengths add up to %lld, the count line gives %d kinds.\n",
                r.name().c_str(), static_cast<long long>(r.line_number()), static_cast<long long>(sum),
                nkinds);
    return Status::logged();
  }
  std::string lwhat = std::string(part) + " label line";
  s.name.resize(static_cast<size_t>(p));
  s.unit.resize(static_cast<size_t>(p));
  for (int64_t j = 0; j < p; ++j) {
    if (!ucd_ascii::next_counted(r, line)) {
      ucd_ascii::report_eof(r, lwhat.c_str(), j + 1, p);
      return Status::logged();
    }
    std::string_view l(line);
    size_t comma = l.find(',');
    std::string_view nm = comma == std::string_view::npos ? l : l.substr(0, comma);
    std::string_view un = comma == std::string_view::npos ? std::string_view() : l.substr(comma + 1);
    s.name[static_cast<size_t>(j)] = padded(trim(nm));
    s.unit[static_cast<size_t>(j)] = padded(trim(un));
  }
  return Status::done();
}

// A data line [b, e) of an id and nk values: the id to id; the values, when
// v is not null, to v[0 .. nk-1], else only counted.
template <class Sink>
[[gnu::always_inline]] inline bool parse_data(const char* b, const char* e, const char* what, int32_t nk, int32_t& id,
                                              float* v, const Sink& s) {
  Fields f(b, e);
  std::string_view t;
  Bad bad = Bad::none;
  if (!f.next_int(id, bad, t)) {
    s.short_line(what, 0, 1 + nk);
    return false;
  }
  if (bad != Bad::none) {
    s.bad(1, "id", t, bad);
    return false;
  }
  if (v) {
    for (int32_t k = 0; k < nk; ++k) {
      if (!f.next_value(v[k], bad, t)) {
        s.short_line(what, 1 + k, 1 + nk);
        return false;
      }
      if (bad != Bad::none) {
        s.bad(2 + k, "value", t, bad);
        return false;
      }
    }
  } else {
    const int have = f.count_rest();
    if (have < nk) {
      s.short_line(what, 1 + have, 1 + nk);
      return false;
    }
  }
  return true;
}

// count data lines of an id and nk values each. The ids go to ids; the
// values, when out is not null, to out[i * stride + k]. Chunks of the
// section are read in parallel when it is large.
bool read_data_lines(LineReader& r, std::string& line, const char* what, int64_t count, int32_t nk,
                     int32_t* ids, float* out, int64_t stride) {
  const size_t piece = r.piece();
  return text_chunks::read_section(
      r, 0, count,
      [&](std::vector<text_chunks::Chunk>& chunks) {
        text_chunks::parallel_chunks(chunks, [&](text_chunks::Chunk& c, int64_t) {
          const Quiet quiet;
          text_chunks::for_each_record(c, piece, [&](const char* b, const char* e, int64_t i) {
            return parse_data(b, e, what, nk, ids[i], out ? out + i * stride : nullptr, quiet);
          });
        });
        return text_chunks::first_failed(chunks);
      },
      [&](int64_t from) {
        const Loud loud{r};
        for (int64_t i = from; i < count; ++i) {
          if (!ucd_ascii::next_counted(r, line)) {
            ucd_ascii::report_eof(r, what, i + 1, count);
            return false;
          }
          if (!parse_data(line.data(), line.data() + line.size(), what, nk, ids[i],
                          out ? out + i * stride : nullptr, loud))
            return false;
        }
        return true;
      });
}
}  // namespace

namespace {

// Header phase: the node and cell kind counts, from the next counted line
// or, in the old form, from the third and fourth fields of the file's first
// counted line.
Status read_kind_counts(LineReader& r, std::string& line, bool old_form, int64_t& nnk, int64_t& nek) {
  if (old_form) {
    const int64_t pos = r.tell(), line_no = r.line_number();
    r.rewind();
    if (!ucd_ascii::next_counted(r, line)) {
      ucd_ascii::report_eof(r, "count line", 1, 1);
      return Status::logged();
    }
    Fields f(line);
    std::string_view t[4];
    int have = 0;
    while (have < 4 && f.next(t[have])) ++have;
    if (have < 4) {
      ucd_ascii::report_short(r, "count line", have, 4);
      return Status::logged();
    }
    for (int k = 2; k < 4; ++k) {
      const Bad bad = ascii_scan::int_field(t[k], k == 2 ? nnk : nek);
      if (bad != Bad::none) {
        report_field(r, k + 1, "kind count", t[k], bad);
        return Status::logged();
      }
    }
    r.seek(pos, line_no);
  } else if (read_two_counts(r, line, "variable count line", nnk, nek).failed()) {
    return Status::logged();
  }
  if (nnk < 0 || nek < 0 || nnk > 65536 || nek > 65536) {
    log_message(LOG_ERR, "%s: line %lld: %lld node kinds and %lld cell kinds.\n", r.name().c_str(),
                static_cast<long long>(r.line_number()), static_cast<long long>(nnk),
                static_cast<long long>(nek));
    return Status::logged();
  }
  return Status::done();
}

// Check phase: a step to be stored (step >= 0) must match the kinds of the
// structure pass and have its row (set here) in the step tables; every
// variable section needs the mesh it belongs to.
Status check_step_tables(const Fparam& fp, const Model& m, const LineReader& r, int64_t step, int64_t nnk, int64_t nek,
                         int64_t& row) {
  const int32_t nkinds = static_cast<int32_t>(nnk + nek);
  row = 0;
  if (step >= 0) {
    // The step tables were sized from the structure pass; a step whose
    // variable section differs from it cannot be stored in them.
    if (nnk != m.m_nnodekinds || nek != m.m_nelemkinds) {
      log_message(LOG_ERR, "%s: line %lld: step %lld has %lld node kinds and %lld cell kinds, the first step %d and %d.\n",
                  r.name().c_str(), static_cast<long long>(r.line_number()), static_cast<long long>(step),
                  static_cast<long long>(nnk), static_cast<long long>(nek), m.m_nnodekinds, m.m_nelemkinds);
      return Status::logged();
    }
    row = step - fp.start_step;
    if (row < 0 || static_cast<int64_t>(m.m_value_min.size()) < (row + 1) * nkinds ||
        static_cast<int64_t>(m.m_value_max.size()) < (row + 1) * nkinds ||
        static_cast<int64_t>(m.m_values.size()) < m.m_nnodes * nkinds) {
      log_message(LOG_ERR, "%s: step %lld has no place in the value tables.\n", r.name().c_str(),
                  static_cast<long long>(step));
      return Status::logged();
    }
    if (nek > 0 && (static_cast<int64_t>(m.m_node_nelems.size()) < m.m_nnodes ||
                    static_cast<int64_t>(m.m_node_elem_start.size()) < m.m_nnodes)) {
      log_message(LOG_ERR, "%s: the element-in-node tables are missing for the cell data.\n",
                  r.name().c_str());
      return Status::logged();
    }
  }
  if (static_cast<int64_t>(m.m_ids.size()) < m.m_nnodes ||
      static_cast<int64_t>(m.m_elemids.size()) < m.m_nelements) {
    log_message(LOG_ERR, "%s: the variable section has no mesh to belong to.\n", r.name().c_str());
    return Status::logged();
  }
  return Status::done();
}

// Table phase: the node part (components, then one data line per node into
// m_values) and the cell part (components, then one data line per cell into
// cellv); values are stored only when `store` is set.
Status read_variable_parts(LineReader& r, std::string& line, Model& m, int64_t nnk, int64_t nek, bool store, Section& ns,
                           Section& es, std::vector<float>& cellv) {
  const int32_t nkinds = static_cast<int32_t>(nnk + nek);
  if (nnk != 0) {
    LUMO_TRY(read_components(r, line, "node", static_cast<int32_t>(nnk), ns));
    if (!read_data_lines(r, line, "node data line", m.m_nnodes, static_cast<int32_t>(nnk), m.m_ids.data(),
                         store ? m.m_values.data() : nullptr, nkinds))
      return Status::logged();
  }
  if (nek != 0) {
    LUMO_TRY(read_components(r, line, "cell", static_cast<int32_t>(nek), es));
    if (store && !resize_or_log(cellv, m.m_nelements * nek, "fvalues")) return Status::logged();
    if (!read_data_lines(r, line, "cell data line", m.m_nelements, static_cast<int32_t>(nek),
                         m.m_elemids.data(), store ? cellv.data() : nullptr, nek))
      return Status::logged();
  }
  return Status::done();
}

// Fill phase: the counts and the merged component tables, node components
// first.
Status merge_sections(Model& m, int64_t nnk, int64_t nek, const Section& ns, const Section& es) {
  const int32_t nkinds = static_cast<int32_t>(nnk + nek);
  m.m_nnodekinds = static_cast<int32_t>(nnk);
  m.m_nelemkinds = static_cast<int32_t>(nek);
  m.m_nkinds = nkinds;
  m.m_nnodecomponents = ns.ncomp;
  m.m_nelemcomponents = es.ncomp;
  m.m_ncomponents = ns.ncomp + es.ncomp;
  free_table(m.m_cname);
  free_table(m.m_cunit);
  free_table(m.m_veclen);
  free_table(m.m_nullflag);
  free_table(m.m_nulldata);
  if (m.m_ncomponents <= 0) return Status::done();
  if (!resize_or_log(m.m_cname, m.m_ncomponents, "nulldatas") ||
      !resize_or_log(m.m_cunit, m.m_ncomponents, "nulldatas") ||
      !resize_or_log(m.m_veclen, m.m_ncomponents, "nulldatas") ||
      !assign_or_log(m.m_nullflag, nkinds, int32_t{0}, "nulldatas") ||
      !assign_or_log(m.m_nulldata, nkinds, 0.0f, "nulldatas"))
    return Status::logged();
  for (int32_t j = 0; j < ns.ncomp; ++j) {
    m.m_cname[j] = ns.name[j];
    m.m_cunit[j] = ns.unit[j];
    m.m_veclen[j] = ns.veclen[j];
  }
  for (int32_t j = 0; j < es.ncomp; ++j) {
    m.m_cname[ns.ncomp + j] = es.name[j];
    m.m_cunit[ns.ncomp + j] = es.unit[j];
    m.m_veclen[ns.ncomp + j] = es.veclen[j];
  }
  return Status::done();
}

// Fill phase: cell values onto nodes, the mean over the cells around each
// node, 0.0 (the null value) for a node that belongs to no cell. Nodes are
// shared out between threads (each node's row is its own, its sum taken over
// its cells in list order, as on one thread); a node whose list is broken
// stops its range, and the error line is that of the first such node.
Status average_cells_onto_nodes(Model& m, const LineReader& r, const std::vector<float>& cellv, int64_t nnk,
                                int64_t nek) {
  const int32_t nkinds = static_cast<int32_t>(nnk + nek);
  float* values = m.m_values.data();
  const int64_t nn = m.m_nnodes;
  const int32_t* cnt = m.m_node_nelems.data();
  const int32_t* start = m.m_node_elem_start.data();
  const int32_t* elems = m.m_node_elems.data();
  const int64_t nlist = static_cast<int64_t>(m.m_node_elems.size());
  const int64_t nelems = m.m_nelements;
  // Node k's list: 0 when it can be averaged, 1 when it lies outside the
  // table, 2 when it names an element outside 1..nelems (at *bad_elem).
  auto check = [&](int64_t i, int64_t& bad_elem) {
    const int64_t b = start[i], n = cnt[i];
    if (n <= 0) return 0;
    if (b < 0 || b + n > nlist) return 1;
    for (int64_t j = b; j < b + n; ++j) {
      if (elems[j] < 1 || elems[j] > nelems) {
        bad_elem = elems[j];
        return 2;
      }
    }
    return 0;
  };
  LowestIndex first_bad(nn);
  std::atomic<bool> no_memory{false};
  parallel_ranges(nn, 4096, [&](int64_t lo, int64_t hi) {
    std::vector<float> sum;
    if (!try_resize(sum, nek)) {
      no_memory.store(true, std::memory_order_relaxed);
      return;
    }
    for (int64_t i = lo; i < hi; ++i) {
      float* out = values + i * nkinds + nnk;
      const int64_t b = start[i], n = cnt[i];
      if (n <= 0) {
        std::fill(out, out + nek, 0.0f);
        continue;
      }
      int64_t bad_elem = 0;
      if (check(i, bad_elem) != 0) {
        // Ranges after it may go on; only the earliest broken node counts.
        first_bad.offer(i);
        return;
      }
      std::fill(sum.begin(), sum.end(), 0.0f);
      for (int64_t j = b; j < b + n; ++j) {
        const float* cv = cellv.data() + (elems[j] - 1) * nek;
        for (int64_t k = 0; k < nek; ++k) sum[k] += cv[k];
      }
      const float fn = static_cast<float>(n);
      for (int64_t k = 0; k < nek; ++k) out[k] = sum[k] / fn;
    }
  });
  if (no_memory.load()) {
    log_message(LOG_ERR, "can not allocate memory(%s).\n", "fvalues");
    return Status::logged();
  }
  const int64_t i = first_bad.lowest();
  if (i < nn) {
    int64_t e = 0;
    if (check(i, e) == 1) {
      log_message(LOG_ERR, "%s: the element list of node %lld is outside the element-in-node table.\n",
                  r.name().c_str(), static_cast<long long>(i + 1));
    } else {
      log_message(LOG_ERR, "%s: node %lld names element %lld, outside 1..%lld.\n", r.name().c_str(),
                  static_cast<long long>(i + 1), static_cast<long long>(e), static_cast<long long>(nelems));
    }
    return Status::logged();
  }
  return Status::done();
}

// Fill phase: the value range of the step, kind by kind over the nodes in
// order, into row `row` of the range tables.
void step_ranges(Model& m, int64_t row) {
  const int32_t nkinds = m.m_nkinds;
  const float* values = m.m_values.data();
  float* vmin = m.m_value_min.data() + row * nkinds;
  float* vmax = m.m_value_max.data() + row * nkinds;
  // Every kind starts empty: NaN enters no range, the first value's
  // included (value_range.h).
  for (int32_t k = 0; k < nkinds; ++k) {
    vmin[k] = INFINITY;
    vmax[k] = -INFINITY;
  }
  for (int64_t i = 0; i < m.m_nnodes; ++i) {
    const float* v = values + i * nkinds;
    for (int32_t k = 0; k < nkinds; ++k) {
      if (v[k] < vmin[k]) vmin[k] = v[k];
      if (v[k] > vmax[k]) vmax[k] = v[k];
    }
  }
  for (int32_t k = 0; k < nkinds; ++k)
    if (!(vmin[k] <= vmax[k])) vmin[k] = vmax[k] = NAN;
}

}  // namespace

Status read_ucd_ascii_values(const Fparam& fp, Model& m, UcdAsciiFile& u, int64_t step) {
  if (!ucd_ascii::is_open(u)) {
    log_message(LOG_ERR, "Can't open file : %s\n", ucd_ascii::inp_path(fp).c_str());
    return Status::logged();
  }
  LineReader& r = *u.reader;
  std::string line;
  line.reserve(1024);

  int64_t nnk = 0, nek = 0, row = 0;
  LUMO_TRY(read_kind_counts(r, line, u.oldformat != 0, nnk, nek));
  LUMO_TRY(check_step_tables(fp, m, r, step, nnk, nek, row));
  const bool store = step >= 0;
  Section ns, es;
  std::vector<float> cellv;
  LUMO_TRY(read_variable_parts(r, line, m, nnk, nek, store, ns, es, cellv));
  LUMO_TRY(merge_sections(m, nnk, nek, ns, es));
  if (!store) return Status::done();
  if (nek > 0) {
    LUMO_TRY(average_cells_onto_nodes(m, r, cellv, nnk, nek));
    free_table(cellv);
  }
  step_ranges(m, row);
  return Status::done();
}

// Parts of the mesh, each read by a reader of its own.
namespace {

// The reader at the mesh's count line, the counts read and checked.
Status open_mesh_counts(const Fparam& fp, UcdAsciiFile& u, std::string& line, int64_t& nnodes, int64_t& nelems) {
  LUMO_TRY(open_ucd_mesh(fp, u));
  return read_mesh_counts(*u.reader, line, nnodes, nelems);
}

// Passes over n records of a section (records k0 .. k0 + n - 1 of its
// total), counting their ends only (in parallel when many).
bool pass_records(LineReader& r, std::string& line, int64_t n, const char* what, int64_t k0, int64_t total) {
  return text_chunks::read_section(
      r, 0, n, [](std::vector<text_chunks::Chunk>&) { return int64_t{-1}; },
      [&](int64_t from) {
        (void)line;
        const int64_t passed = text_chunks::pass_records(r, n - from);
        if (passed == n - from) return true;
        ucd_ascii::report_eof(r, what, k0 + from + passed + 1, total);
        return false;
      });
}

}  // namespace

Status ucd_ascii_counts(const Fparam& fp, int64_t& nnodes, int64_t& nelems) {
  UcdAsciiFile u;
  std::string line;
  return open_mesh_counts(fp, u, line, nnodes, nelems);
}

namespace {

// A fault of the input, its line written: the caller of a share leaves the
// pass to the whole read.
Status input_fault() { return Status::carry(kInputFault); }

// The index fits the reader: built, and its record 0 where the reader
// stands after the count line.
bool usable(const UcdAsciiIndex* index, const LineReader& r) {
  return index && index->built && r.at_line_start() && r.tell() == index->start;
}

// Stands the reader before record k of the index (as the whole read's scan
// from the count line leaves it there, with its line number); false when
// the file holds fewer records.
bool seek_record(LineReader& r, const UcdAsciiIndex& ix, int64_t k) {
  if (k < 0 || k > ix.records || ix.marks.empty()) return false;
  auto it = std::upper_bound(ix.marks.begin(), ix.marks.end(), k,
                             [](int64_t v, const UcdAsciiIndex::Mark& mk) { return v < mk.rec; });
  if (it == ix.marks.begin()) return false;
  --it;
  r.seek(it->pos, it->line);
  return text_chunks::pass_records(r, k - it->rec) == k - it->rec;
}

bool records_between(LineReader& r, int64_t a, int64_t b, int64_t& records);

// The record number of the line that starts at pos (the reader's line
// start), from the mark before it; false when the index does not reach it.
bool record_at(LineReader& r, const UcdAsciiIndex* ix, int64_t pos, int64_t& rec) {
  if (!ix || !ix->built || pos < ix->start || !r.at_line_start()) return false;
  auto it = std::upper_bound(ix->marks.begin(), ix->marks.end(), pos,
                             [](int64_t v, const UcdAsciiIndex::Mark& mk) { return v < mk.pos; });
  if (it == ix->marks.begin()) return false;
  --it;
  int64_t n = 0;
  if (!records_between(r, it->pos, pos, n)) return false;
  rec = it->rec + n;
  return true;
}

}  // namespace

bool ucd_ascii::pass_by_marks(LineReader& r, const UcdAsciiIndex* ix, int64_t n) {
  const int64_t pos = r.tell(), at = r.line_number();
  int64_t rec = 0;
  if (n <= 0 || !record_at(r, ix, pos, rec)) return n <= 0;
  if (seek_record(r, *ix, rec + n)) return true;
  r.seek(pos, at);
  return false;
}

namespace {

// Passes over n records from the reader's position, whose record number is
// rec (-1: not known): from the mark before the end when the index has one,
// else (and to report a file that ends first) by the scan of pass_records.
bool pass_by_index(LineReader& r, const UcdAsciiIndex* ix, int64_t rec, std::string& line, int64_t n,
                   const char* what, int64_t k0, int64_t total) {
  if (n <= 0) return true;
  const int64_t pos = r.tell(), at = r.line_number();
  if (ix && ix->built && rec >= 0 && seek_record(r, *ix, rec + n)) return true;
  r.seek(pos, at);
  return pass_records(r, line, n, what, k0, total);
}

// The reader at the mesh's count line, the counts read; what is wrong with
// them is a fault of the input.
Status open_share(const Fparam& fp, UcdAsciiFile& u, std::string& line, int64_t& nnodes, int64_t& nelems) {
  if (open_mesh_counts(fp, u, line, nnodes, nelems).failed()) return input_fault();
  return Status::done();
}

// Cells [first, first + count) of the mesh: their node ids (conn) and type
// codes (types) when asked, their ids (ids) when asked.
Status cells_part(const Fparam& fp, int64_t first, int64_t count, std::vector<int32_t>* conn,
                  std::vector<int8_t>* types, std::vector<int32_t>* ids, const UcdAsciiIndex* index) {
  UcdAsciiFile u;
  std::string line;
  int64_t nnodes = 0, nelems = 0;
  LUMO_TRY(open_share(fp, u, line, nnodes, nelems));
  LineReader& r = *u.reader;
  LUMO_TRY(check_part("cells", first, count, nelems, r.name()));
  if ((types && !resize_or_log(*types, count, "m_elemtypes")) || (ids && !resize_or_log(*ids, count, "m_elemids")))
    return Status::logged();
  if (conn) conn->clear();
  if (usable(index, r)) {
    if (!seek_record(r, *index, nnodes + first)) return input_fault();
  } else if (!pass_records(r, line, nnodes, "node line", 0, nnodes) ||
             !pass_records(r, line, first, "cell line", 0, nelems)) {
    return input_fault();
  }
  const Loud loud{r};
  TypeCache tc;
  int32_t nodes[kMaxCellNodes];
  int64_t at = 0;
  for (int64_t i = 0; i < count; ++i) {
    if (!ucd_ascii::next_counted(r, line)) {
      ucd_ascii::report_eof(r, "cell line", first + i + 1, nelems);
      return input_fault();
    }
    Fields f(line);
    CellType ct;
    int32_t eid = 0, mat = 0;
    if (!parse_cell_head(f, eid, mat, tc, ct, loud)) return input_fault();
    if (ids) (*ids)[static_cast<size_t>(i)] = eid;
    if (!conn) continue;
    if (!parse_cell_nodes(f, ct, nodes, true, nnodes, first + i, loud)) return input_fault();
    (*types)[static_cast<size_t>(i)] = ct.code;
    // Sized from the first cell: the part of a mesh of one type grows no more.
    if (i == 0 && !resize_or_log(*conn, count * ct.nodes, "m_connections")) return Status::logged();
    const int64_t need = at + ct.nodes, size = static_cast<int64_t>(conn->size());
    if (need > size && !resize_or_log(*conn, std::max(need, size + size / 2 + 1024), "m_connections"))
      return Status::logged();
    std::copy(nodes, nodes + ct.nodes, conn->begin() + at);
    at = need;
  }
  if (conn) conn->resize(static_cast<size_t>(at));
  return Status::done();
}

}  // namespace

Status ucd_ascii_nodes(const Fparam& fp, int64_t first, int64_t count, std::vector<float>& xyz,
                       std::vector<int32_t>* ids, const UcdAsciiIndex* index) {
  UcdAsciiFile u;
  std::string line;
  int64_t nnodes = 0, nelems = 0;
  LUMO_TRY(open_share(fp, u, line, nnodes, nelems));
  LineReader& r = *u.reader;
  LUMO_TRY(check_part("nodes", first, count, nnodes, r.name()));
  std::vector<int32_t> own;
  std::vector<int32_t>& id = ids ? *ids : own;
  if (!resize_or_log(xyz, 3 * count, "m_coords") || !resize_or_log(id, count, "m_ids")) return Status::logged();
  if (usable(index, r) ? !seek_record(r, *index, first) : !pass_records(r, line, first, "node line", 0, nnodes))
    return input_fault();
  const size_t piece = r.piece();
  const bool ok = text_chunks::read_section(
      r, 0, count,
      [&](std::vector<text_chunks::Chunk>& chunks) {
        text_chunks::parallel_chunks(chunks, [&](text_chunks::Chunk& c, int64_t) {
          const Quiet quiet;
          text_chunks::for_each_record(c, piece, [&](const char* b, const char* e, int64_t i) {
            return parse_node(b, e, id[static_cast<size_t>(i)], xyz.data() + 3 * i, quiet);
          });
        });
        return text_chunks::first_failed(chunks);
      },
      [&](int64_t from) {
        const Loud loud{r};
        for (int64_t i = from; i < count; ++i) {
          if (!ucd_ascii::next_counted(r, line)) {
            ucd_ascii::report_eof(r, "node line", first + i + 1, nnodes);
            return false;
          }
          if (!parse_node(line.data(), line.data() + line.size(), id[static_cast<size_t>(i)], xyz.data() + 3 * i, loud))
            return false;
        }
        return true;
      });
  return ok ? Status::done() : input_fault();
}

Status ucd_ascii_cells(const Fparam& fp, int64_t first, int64_t count, std::vector<int32_t>& conn,
                       std::vector<int8_t>& types, const UcdAsciiIndex* index) {
  return cells_part(fp, first, count, &conn, &types, nullptr, index);
}

Status ucd_ascii_cell_ids(const Fparam& fp, int64_t first, int64_t count, std::vector<int32_t>& ids,
                          const UcdAsciiIndex* index) {
  return cells_part(fp, first, count, nullptr, nullptr, &ids, index);
}

namespace {

// Runs check(b, e, i) over records from .. count-1 of the section at the
// reader, quietly, in parallel chunks when the section is large; false at
// the first record it refuses or when the file ends first.
template <class Check>
bool check_records(LineReader& r, std::string& line, int64_t from, int64_t count, Check&& check) {
  const size_t piece = r.piece();
  return text_chunks::read_section(
      r, from, count,
      [&](std::vector<text_chunks::Chunk>& chunks) {
        text_chunks::parallel_chunks(chunks, [&](text_chunks::Chunk& c, int64_t) {
          text_chunks::for_each_record(c, piece, [&](const char* b, const char* e, int64_t i) { return check(b, e, i); });
        });
        return text_chunks::first_failed(chunks);
      },
      [&](int64_t at) {
        for (int64_t i = at; i < count; ++i)
          if (!ucd_ascii::next_counted(r, line) || !check(line.data(), line.data() + line.size(), i)) return false;
        return true;
      });
}

// What the type fields of a run of cell lines tell: the count per type
// code, the connection entries, whether a type differs from the first
// cell's, and the type of the last.
struct TypeTally {
  int64_t types[kTypeTableSize] = {};
  int64_t conn = 0;
  bool mixed = false;
  CellType last{"pt", ELEM_POINT, 1};
  TypeCache tc;
  void add(const CellType& ct, int8_t first_code) {
    ++types[ct.code];
    conn += ct.nodes;
    mixed = mixed || ct.code != first_code;
    last = ct;
  }
};

// The cell lines' heads (id, material, type), each checked as the whole
// read parses it, into the tally; false at a line the whole read refuses
// there or at the end of the file.
bool tally_cell_types(LineReader& r, std::string& line, int64_t nelems, TypeTally& all) {
  const Quiet quiet;
  if (!ucd_ascii::next_counted(r, line)) return false;
  Fields f0(line);
  int32_t eid = 0, mat = 0;
  CellType first;
  if (!parse_cell_head(f0, eid, mat, all.tc, first, quiet)) return false;
  all.add(first, first.code);
  std::vector<TypeTally> part;
  const size_t piece = r.piece();
  return text_chunks::read_section(
      r, 1, nelems,
      [&](std::vector<text_chunks::Chunk>& chunks) {
        part.assign(chunks.size(), TypeTally());
        text_chunks::parallel_chunks(chunks, [&](text_chunks::Chunk& c, int64_t k) {
          TypeTally& t = part[static_cast<size_t>(k)];
          text_chunks::for_each_record(c, piece, [&](const char* b, const char* e, int64_t) {
            Fields f(b, e);
            int32_t id = 0, m = 0;
            CellType ct;
            if (!parse_cell_head(f, id, m, t.tc, ct, quiet)) return false;
            t.add(ct, first.code);
            return true;
          });
        });
        const int64_t failed = text_chunks::first_failed(chunks);
        const size_t upto = failed < 0 ? chunks.size() : static_cast<size_t>(failed);
        for (size_t k = 0; k < upto; ++k) {
          const TypeTally& t = part[k];
          for (int c = 0; c < kTypeTableSize; ++c) all.types[c] += t.types[c];
          all.conn += t.conn;
          all.mixed = all.mixed || t.mixed;
          if (chunks[k].take > 0) all.last = t.last;
        }
        return failed;
      },
      [&](int64_t from) {
        for (int64_t i = from; i < nelems; ++i) {
          if (!ucd_ascii::next_counted(r, line)) return false;
          Fields f(line);
          int32_t id = 0, m = 0;
          CellType ct;
          if (!parse_cell_head(f, id, m, all.tc, ct, quiet)) return false;
          all.add(ct, first.code);
        }
        return true;
      });
}

// The data lines of a part of a variable section, checked as the structure
// pass checks them (an id, and at least nk more fields).
bool check_data_lines(LineReader& r, std::string& line, const char* what, int64_t count, int32_t nk) {
  const Quiet quiet;
  return check_records(r, line, 0, count, [&](const char* b, const char* e, int64_t) {
    int32_t id = 0;
    return parse_data(b, e, what, nk, id, nullptr, quiet);
  });
}

// The mesh's counts and the kind counts of the variable section the
// geometry read reads, once.
Status mesh_facts(const Fparam& fp, UcdAsciiFacts& facts) {
  if (facts.known) return Status::done();
  UcdAsciiFile u;
  std::string line;
  int64_t nn = 0, ne = 0, nnk = 0, nek = 0;
  LUMO_TRY(open_mesh_counts(fp, u, line, nn, ne));
  LineReader& r = *u.reader;
  if (!pass_records(r, line, nn, "node line", 0, nn) || !pass_records(r, line, ne, "cell line", 0, ne))
    return Status::logged();
  LUMO_TRY(read_kind_counts(r, line, u.oldformat != 0, nnk, nek));
  facts = UcdAsciiFacts{true, nn, ne, nnk, nek};
  return Status::done();
}

// Reads records [0, count) of a data section at the reader, parsed as the
// whole read parses them, nk values each into out (nk floats per record);
// first is the section index of record 0 (for the lines of the end of the
// file).
bool parse_data_run(LineReader& r, std::string& line, const char* what, int64_t first, int64_t count, int64_t total,
                    int32_t nk, float* out) {
  const size_t piece = r.piece();
  return text_chunks::read_section(
      r, 0, count,
      [&](std::vector<text_chunks::Chunk>& chunks) {
        text_chunks::parallel_chunks(chunks, [&](text_chunks::Chunk& c, int64_t) {
          const Quiet quiet;
          text_chunks::for_each_record(c, piece, [&](const char* b, const char* e, int64_t i) {
            int32_t id = 0;
            return parse_data(b, e, what, nk, id, out + i * nk, quiet);
          });
        });
        return text_chunks::first_failed(chunks);
      },
      [&](int64_t from) {
        const Loud loud{r};
        for (int64_t i = from; i < count; ++i) {
          if (!ucd_ascii::next_counted(r, line)) {
            ucd_ascii::report_eof(r, what, first + i + 1, total);
            return false;
          }
          int32_t id = 0;
          if (!parse_data(line.data(), line.data() + line.size(), what, nk, id, out + i * nk, loud)) return false;
        }
        return true;
      });
}

// The variable section of step, found as read_step finds it: the step line
// searched from where the step before ended (from the file's start for the
// first step asked, or for a step before the one located), the geometry
// section passed over where read_step passes over it, the kind counts
// checked against the first section's; the data lines only passed over.
Status locate_step(const Fparam& fp, UcdAsciiSteps& st, int64_t step) {
  if (st.step == step && ucd_ascii::is_open(st.u)) return Status::done();
  LUMO_TRY(mesh_facts(fp, st.facts));
  const UcdAsciiFacts& facts = st.facts;
  if (!ucd_ascii::is_open(st.u) || st.step < 0 || step < st.step) {
    LUMO_TRY(open_ucd_mesh(fp, st.u));
    st.u.reader->rewind();
    st.u.step = -1;
  } else {
    st.u.reader->seek(st.end_pos, st.end_line);
  }
  st.step = -1;
  LUMO_TRY(find_ucd_step(fp, st.u, step));
  if (st.u.kind == 1 || (st.u.kind == 2 && step == fp.start_step)) {
    Model counts;
    counts.m_nnodes = facts.nnodes;
    counts.m_nelements = facts.nelems;
    LUMO_TRY(skip_ucd_ascii_geom(fp, counts, st.u, st.index));
  }
  LineReader& r = *st.u.reader;
  std::string line;
  int64_t nnk = 0, nek = 0;
  LUMO_TRY(read_kind_counts(r, line, st.u.oldformat != 0, nnk, nek));
  if (nnk != facts.nnodekinds || nek != facts.nelemkinds) {
    log_message(LOG_ERR, "%s: line %lld: step %lld has %lld node kinds and %lld cell kinds, the first step %d and %d.\n",
                r.name().c_str(), static_cast<long long>(r.line_number()), static_cast<long long>(step),
                static_cast<long long>(nnk), static_cast<long long>(nek), static_cast<int>(facts.nnodekinds),
                static_cast<int>(facts.nelemkinds));
    return Status::logged();
  }
  st.nnk = nnk;
  st.nek = nek;
  st.nodes = Section();
  st.cells = Section();
  st.node_rec = st.cell_rec = -1;
  if (nnk != 0) {
    LUMO_TRY(read_components(r, line, "node", static_cast<int32_t>(nnk), st.nodes));
    st.node_pos = r.tell();
    st.node_line = r.line_number();
    if (!record_at(r, st.index, st.node_pos, st.node_rec)) st.node_rec = -1;
    if (!pass_by_index(r, st.index, st.node_rec, line, facts.nnodes, "node data line", 0, facts.nnodes))
      return Status::logged();
  }
  if (nek != 0) {
    LUMO_TRY(read_components(r, line, "cell", static_cast<int32_t>(nek), st.cells));
    st.cell_pos = r.tell();
    st.cell_line = r.line_number();
    if (!record_at(r, st.index, st.cell_pos, st.cell_rec)) st.cell_rec = -1;
    if (!pass_by_index(r, st.index, st.cell_rec, line, facts.nelems, "cell data line", 0, facts.nelems))
      return Status::logged();
  }
  st.end_pos = r.tell();
  st.end_line = r.line_number();
  st.step = step;
  return Status::done();
}

// The data lines of ranges of a located section (at pos, line), nk values
// each, the ranges one after the other in the order asked. Each range is
// parsed on its own; the lines between the ranges, taken in ascending
// order, are only passed over.
template <class Range>
Status read_data_ranges(const Fparam& fp, UcdAsciiSteps& st, int64_t step, bool cells,
                        const std::vector<Range>& ranges, std::vector<float>& values) {
  values.clear();
  if (ranges.empty()) return Status::done();
  LUMO_TRY(locate_step(fp, st, step));
  LineReader& r = *st.u.reader;
  const int64_t total = cells ? st.facts.nelems : st.facts.nnodes;
  const int32_t nk = static_cast<int32_t>(cells ? st.nek : st.nnk);
  const char* what = cells ? "cell data line" : "node data line";
  std::vector<int64_t> at(ranges.size() + 1, 0);
  for (size_t i = 0; i < ranges.size(); ++i) {
    LUMO_TRY(check_part(cells ? "cells" : "nodes", ranges[i].first, ranges[i].count, total, r.name()));
    at[i + 1] = at[i] + ranges[i].count;
  }
  if (!resize_or_log(values, at.back() * nk, "values")) return Status::logged();
  if (nk == 0) return Status::done();
  std::vector<size_t> order(ranges.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return ranges[a].first < ranges[b].first; });
  const int64_t pos0 = cells ? st.cell_pos : st.node_pos, line0 = cells ? st.cell_line : st.node_line;
  std::string line;
  int64_t cur = -1;  // the record the reader stands before (-1: not placed)
  for (size_t i : order) {
    const Range& g = ranges[i];
    if (g.count == 0) continue;
    if (cur < 0 || g.first < cur) {
      r.seek(pos0, line0);
      cur = 0;
    }
    const int64_t rec0 = cells ? st.cell_rec : st.node_rec;
    if (!pass_by_index(r, st.index, rec0 < 0 ? -1 : rec0 + cur, line, g.first - cur, what, cur, total) ||
        !parse_data_run(r, line, what, g.first, g.count, total, nk, values.data() + at[i] * nk))
      return Status::logged();
    cur = g.first + g.count;
  }
  // The cursor stands after the section again for the next step.
  r.seek(st.end_pos, st.end_line);
  return Status::done();
}

}  // namespace

Status ucd_ascii_header(const Fparam& fp, Model& m, UcdAsciiFacts& facts) {
  UcdAsciiFile u;
  std::string line;
  int64_t nnodes = 0, nelems = 0;
  LUMO_TRY(open_share(fp, u, line, nnodes, nelems));
  LineReader& r = *u.reader;
  if (!pass_records(r, line, nnodes, "node line", 0, nnodes)) return input_fault();
  TypeTally tally;
  if (!tally_cell_types(r, line, nelems, tally)) return input_fault();
  // The variable section the structure pass reads: its counts, components
  // and data lines, as read_ucd_ascii_values with step -1 checks them.
  int64_t nnk = 0, nek = 0;
  if (read_kind_counts(r, line, u.oldformat != 0, nnk, nek).failed()) return input_fault();
  Section ns, es;
  if (nnk != 0 && (read_components(r, line, "node", static_cast<int32_t>(nnk), ns).failed() ||
                   !check_data_lines(r, line, "node data line", nnodes, static_cast<int32_t>(nnk))))
    return input_fault();
  if (nek != 0 && (read_components(r, line, "cell", static_cast<int32_t>(nek), es).failed() ||
                   !check_data_lines(r, line, "cell data line", nelems, static_cast<int32_t>(nek))))
    return input_fault();
  m.m_nnodes = nnodes;
  m.m_nelements = nelems;
  for (int c = 0; c < kTypeTableSize; ++c) m.m_types[c] = static_cast<int32_t>(tally.types[c]);
  m.m_element_type = tally.last.code;
  m.m_elemcoms = tally.last.nodes;
  m.m_connectsize = tally.conn;
  m.m_mixed_types = tally.mixed ? 1 : 0;
  LUMO_TRY(merge_sections(m, nnk, nek, ns, es));
  facts = UcdAsciiFacts{true, nnodes, nelems, nnk, nek};
  ascii_mesh::log_element_counts(m);
  return Status::done();
}

Status ucd_ascii_step_nodes(const Fparam& fp, UcdAsciiSteps& st, int64_t step, const std::vector<NodeRange>& ranges,
                            std::vector<float>& values) {
  return read_data_ranges(fp, st, step, false, ranges, values);
}

Status ucd_ascii_step_cells(const Fparam& fp, UcdAsciiSteps& st, int64_t step,
                            const std::vector<ElementRange>& ranges, std::vector<float>& values) {
  return read_data_ranges(fp, st, step, true, ranges, values);
}

Status ucd_ascii_note_step(const Fparam& fp, UcdAsciiSteps& st, Model& m, int64_t step) {
  LUMO_TRY(locate_step(fp, st, step));
  return merge_sections(m, st.nnk, st.nek, st.nodes, st.cells);
}

namespace {

// Records between marks of the index.
constexpr int64_t kMarkEvery = 2048;

// What one rank's scan of its byte chunk found.
struct ChunkScan {
  int64_t records = 0, lines = 0;
  bool bad = false;  // a line longer than the scan window: the index is not built
  std::vector<UcdAsciiIndex::Mark> marks;  // rec and line relative to the chunk
};

// The first line start at or after a (start when a is at or before it; the
// end of the file when no line starts after a).
int64_t line_start_at(LineReader& r, int64_t start, int64_t a, int64_t size) {
  if (a <= start) return start;
  if (a >= size) return size;
  char c = 0;
  if (r.read_raw(a - 1, &c, 1) == 1 && c == '\n') return a;
  std::vector<char> buf(size_t{64} << 10);
  for (int64_t pos = a; pos < size;) {
    const size_t n = r.read_raw(pos, buf.data(), std::min<size_t>(buf.size(), static_cast<size_t>(size - pos)));
    if (n == 0) return size;
    const void* nl = std::memchr(buf.data(), '\n', n);
    if (nl) return pos + (static_cast<const char*>(nl) - buf.data()) + 1;
    pos += static_cast<int64_t>(n);
  }
  return size;
}

// Counts the records and lines of [b, e) (both line starts, or e the end of
// the file), by the pieces LineReader delivers, a mark at the line start
// before every every-th record.
void scan_chunk(LineReader& r, int64_t b, int64_t e, size_t window, int64_t every, ChunkScan& out) {
  const size_t piece = r.piece();
  std::vector<char> buf(window);
  int64_t pos = b, next_mark = 0;
  while (pos < e) {
    const size_t n = r.read_raw(pos, buf.data(), std::min<size_t>(window, static_cast<size_t>(e - pos)));
    if (n == 0) {
      out.bad = true;
      return;
    }
    const char* p = buf.data();
    const char* end = p + n;
    if (pos + static_cast<int64_t>(n) < e) {
      while (end > p && end[-1] != '\n') --end;
      if (end == p) {
        out.bad = true;
        return;
      }
    }
    while (p < end) {
      const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p));
      const char* le = nl ? static_cast<const char*>(nl) + 1 : end;
      if (out.records >= next_mark) {
        out.marks.push_back({out.records, pos + (p - buf.data()), out.lines});
        next_mark = out.records + every;
      }
      ++out.lines;
      if (static_cast<size_t>(le - p) <= piece) {
        out.records += text_chunks::counted(p) ? 1 : 0;
      } else {
        for (const char* q = p; q < le; q = text_chunks::piece_end(q, le, piece))
          out.records += text_chunks::counted(q) ? 1 : 0;
      }
      p = le;
    }
    pos += end - buf.data();
  }
}

void put64(std::string& s, int64_t v) { s.append(reinterpret_cast<const char*>(&v), sizeof v); }
int64_t get64(const std::string& s, size_t& at) {
  int64_t v = 0;
  if (at + sizeof v <= s.size()) std::memcpy(&v, s.data() + at, sizeof v);
  at += sizeof v;
  return v;
}

// The index built by the group: each rank scans its chunk of [start, end of
// file), the scans gathered. start stands after the count line (line
// number line0). index.built stays false when a rank could not scan its
// chunk.
Status build_index(LineReader& r, const RankGroup& g, int64_t start, int64_t line0, UcdAsciiIndex& index) {
  index = UcdAsciiIndex();
  const int64_t size = r.file_size(), span = size - start;
  const int64_t a = start + static_cast<int64_t>((static_cast<__int128>(span) * g.rank) / g.size);
  const int64_t z = start + static_cast<int64_t>((static_cast<__int128>(span) * (g.rank + 1)) / g.size);
  const int64_t b = line_start_at(r, start, a, size);
  const int64_t e = g.rank + 1 == g.size ? size : line_start_at(r, start, z, size);
  const text_chunks::Settings ts = text_chunks::settings();
  // Tests set a small chunk: the window then follows it, so that a line
  // longer than the window is met on a small file, and the marks come
  // every few records.
  const bool test = std::getenv("LUMO_TEST_TEXT_CHUNK") != nullptr;
  const size_t window = static_cast<size_t>(test ? ts.chunk_bytes : int64_t{4} << 20);
  ChunkScan scan;
  if (b < e) scan_chunk(r, b, e, window, test ? 7 : kMarkEvery, scan);
  std::string mine;
  put64(mine, scan.bad ? 1 : 0);
  put64(mine, scan.records);
  put64(mine, scan.lines);
  put64(mine, static_cast<int64_t>(scan.marks.size()));
  for (const UcdAsciiIndex::Mark& mk : scan.marks) {
    put64(mine, mk.rec);
    put64(mine, mk.pos);
    put64(mine, mk.line);
  }
  std::vector<std::string> all;
  LUMO_TRY(par_allgather_bytes(g, mine, all));
  int64_t rec = 0, line = line0;
  for (const std::string& one : all) {
    size_t at = 0;
    if (get64(one, at) != 0) {
      index = UcdAsciiIndex();
      return Status::done();
    }
    const int64_t records = get64(one, at), lines = get64(one, at), n = get64(one, at);
    for (int64_t i = 0; i < n; ++i) {
      UcdAsciiIndex::Mark mk;
      mk.rec = rec + get64(one, at);
      mk.pos = get64(one, at);
      mk.line = line + get64(one, at);
      index.marks.push_back(mk);
    }
    rec += records;
    line += lines;
  }
  index.start = start;
  index.records = rec;
  index.built = !index.marks.empty() && index.marks.front().rec == 0 && index.marks.front().pos == start;
  return Status::done();
}

}  // namespace

namespace {

// The number of records in [a, b) of the file (both line starts); false
// when the bytes could not be read.
bool records_between(LineReader& r, int64_t a, int64_t b, int64_t& records) {
  ChunkScan s;
  if (b > a) scan_chunk(r, a, b, static_cast<size_t>(b - a), kMarkEvery, s);
  records = s.records;
  return !s.bad;
}

// The slots of the sums the group's header adds up.
enum : size_t { kSumFault, kSumCannot, kSumConn, kSumLastCode, kSumLastNodes, kSumTypes, kSumCount = kSumTypes + kTypeTableSize };

// This rank's part of the divided header: its share of the cell lines'
// heads tallied, the variable section's headers read, its shares of the
// section's data lines checked. sums[kSumFault] set on a fault of the
// input, sums[kSumCannot] when the section's lines do not start at line
// starts (the whole scan then decides).
void header_share(const RankGroup& g, const UcdAsciiIndex& ix, int64_t nnodes, int64_t nelems,
                  UcdAsciiFile& u, int64_t& nnk, int64_t& nek, Section& ns, Section& es, int64_t* sums) {
  LineReader& r = *u.reader;
  std::string line;
  int64_t lo = 0, hi = 0;
  share_range(nelems, g.size, g.rank, lo, hi);
  if (hi > lo) {
    if (!seek_record(r, ix, nnodes + lo)) {
      sums[kSumFault] = 1;
      return;
    }
    // The share's cell lines tallied as the whole read tallies them (in
    // parallel chunks on several threads, each chunk's tally its own).
    TypeTally t;
    if (!tally_cell_types(r, line, hi - lo, t)) {
      sums[kSumFault] = 1;
      return;
    }
    for (int c = 0; c < kTypeTableSize; ++c) sums[kSumTypes + c] = t.types[c];
    sums[kSumConn] = t.conn;
    if (hi == nelems) {
      sums[kSumLastCode] = t.last.code + 1;
      sums[kSumLastNodes] = t.last.nodes;
    }
  }
  // The variable section: its headers read by every rank, the data lines
  // of each part checked in shares.
  const int64_t sec = nnodes + nelems;
  if (!seek_record(r, ix, sec)) {
    sums[kSumFault] = 1;
    return;
  }
  if (!r.at_line_start()) {
    sums[kSumCannot] = 1;
    return;
  }
  const int64_t sec_pos = r.tell();
  if (read_kind_counts(r, line, u.oldformat != 0, nnk, nek).failed()) {
    sums[kSumFault] = 1;
    return;
  }
  int64_t next = sec;  // the record after the headers read so far
  int64_t from_pos = 0;
  auto part = [&](const char* name, int64_t nk, int64_t total, Section& s, const char* what) {
    if (nk == 0) return true;
    if (!seek_record(r, ix, next)) {
      sums[kSumFault] = 1;
      return false;
    }
    if (!r.at_line_start()) {
      sums[kSumCannot] = 1;
      return false;
    }
    from_pos = r.tell();
    if (read_components(r, line, name, static_cast<int32_t>(nk), s).failed()) {
      sums[kSumFault] = 1;
      return false;
    }
    if (!r.at_line_start()) {
      sums[kSumCannot] = 1;
      return false;
    }
    int64_t consumed = 0;
    if (!records_between(r, from_pos, r.tell(), consumed)) {
      sums[kSumCannot] = 1;
      return false;
    }
    const int64_t data0 = next + consumed;
    int64_t a = 0, b = 0;
    share_range(total, g.size, g.rank, a, b);
    if (b > a && (!seek_record(r, ix, data0 + a) || !check_data_lines(r, line, what, b - a, static_cast<int32_t>(nk)))) {
      sums[kSumFault] = 1;
      return false;
    }
    next = data0 + total;
    return true;
  };
  // The kind count line is one record (its own, or the old form's count
  // line read again: then the section starts at the record after it).
  if (!r.at_line_start()) {
    sums[kSumCannot] = 1;
    return;
  }
  int64_t consumed = 0;
  if (u.oldformat == 0 && !records_between(r, sec_pos, r.tell(), consumed)) {
    sums[kSumCannot] = 1;
    return;
  }
  next = sec + consumed;
  if (!part("node", nnk, nnodes, ns, "node data line")) return;
  part("cell", nek, nelems, es, "cell data line");
}

}  // namespace

Status ucd_ascii_header(const Fparam& fp, Model& m, UcdAsciiFacts& facts, const RankGroup& g, UcdAsciiIndex& index) {
  index = UcdAsciiIndex();
  if (g.size <= 1) return ucd_ascii_header(fp, m, facts);
  UcdAsciiFile u;
  std::string line;
  int64_t nnodes = 0, nelems = 0;
  // The count line: every rank reads the same bytes, so every rank fails
  // here or none.
  LUMO_TRY(open_share(fp, u, line, nnodes, nelems));
  LineReader& r = *u.reader;
  int64_t can = r.at_line_start() ? 1 : 0;
  LUMO_TRY(par_sum(g, &can, 1));
  if (can != g.size) return ucd_ascii_header(fp, m, facts);
  LUMO_TRY(build_index(r, g, r.tell(), r.line_number(), index));
  if (!index.built) return ucd_ascii_header(fp, m, facts);
  int64_t sums[kSumCount] = {};
  int64_t nnk = 0, nek = 0;
  Section ns, es;
  header_share(g, index, nnodes, nelems, u, nnk, nek, ns, es, sums);
  LUMO_TRY(par_sum(g, sums, kSumCount));
  if (sums[kSumFault] != 0) {
    index = UcdAsciiIndex();
    return input_fault();
  }
  if (sums[kSumCannot] != 0) {
    index = UcdAsciiIndex();
    return ucd_ascii_header(fp, m, facts);
  }
  m.m_nnodes = nnodes;
  m.m_nelements = nelems;
  int distinct = 0;
  for (int c = 0; c < kTypeTableSize; ++c) {
    m.m_types[c] = static_cast<int32_t>(sums[kSumTypes + c]);
    distinct += sums[kSumTypes + c] != 0 ? 1 : 0;
  }
  m.m_element_type = static_cast<int8_t>(sums[kSumLastCode] - 1);
  m.m_elemcoms = static_cast<int32_t>(sums[kSumLastNodes]);
  m.m_connectsize = sums[kSumConn];
  m.m_mixed_types = distinct > 1 ? 1 : 0;
  LUMO_TRY(merge_sections(m, nnk, nek, ns, es));
  facts = UcdAsciiFacts{true, nnodes, nelems, nnk, nek};
  ascii_mesh::log_element_counts(m);
  return Status::done();
}

}  // namespace lumo
