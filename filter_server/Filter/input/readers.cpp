// The readers of UCD binary, UCD ASCII, AVS field grids, STL and VTK behind
// the reader interface (core/reader.h); driver/input_kind.cpp chooses one.
#include <algorithm>
#include <cstdio>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>

#include "core/filter_log.h"
#include "core/parallel.h"
#include "input/finite_check.h"
#include "input/input_check.h"
#include "core/part_ranges.h"
#include "core/reader.h"
#include "input/readers.h"
#include "input/struct_input.h"
#include "input/ucd_input.h"
#include "input/ucdbin_common.h"
#include "input/ucdbin_parts.h"
#include "core/io/binio.h"

namespace lumo {

namespace {

Status failed_with(const char* line) {
  log_message(LOG_ERR, "%s", line);
  return Status::logged();
}

// The ids of inputs whose nodes are numbered by position: n + 1.
Status positions_as_ids(NodeRange r, std::vector<int32_t>& ids) {
  if (!try_resize(ids, std::max<int64_t>(r.count, 0))) return failed_with("can not allocate memory(ids).\n");
  for (int64_t i = 0; i < r.count; ++i) ids[static_cast<size_t>(i)] = static_cast<int32_t>(r.first + i + 1);
  return Status::done();
}

// UCD binary: one geometry file and one file per step (in_prefix, in_suffix,
// format), or the per-type files of a split.
class UcdBinaryReader final : public InputReader {
 public:
  UcdBinaryReader() {
    shape_.splits_types = true;
    shape_.step_files = true;
  }
  Status open(const Fparam&, Model& m) override {
    m.m_nodes_per_type = standard_nodes_per_type;
    return Status::done();
  }
  // One file per step: all of them are there before anything is read,
  // allocated or written for the run's steps.
  Status check(const Fparam& fp, Model&) override { return check_step_files(fp); }
  Status read_geometry(const Fparam& fp, Model& m) override { return geometry_read(fp, m, read_ucdbin_geom); }
  Status read_mesh(const Fparam& fp, Model& m) override { return read_ucdbin_geom(fp, m); }
  Status read_step(const Fparam& fp, Model& m, int64_t step) override {
    return read_ucdbin_data(fp, m, step) != 0 ? Status::carry("read_ucdbin_data error.\n") : Status::done();
  }

  // The counts of the geometry file's header; whether the types mix would
  // take the type codes of every element: unknown.
  Status read_counts(const Fparam& fp, InputCounts& c) override {
    InFile f;
    ucdbin_parts::GeomLayout L;
    LUMO_TRY(open_geometry(fp, f, L));
    c = InputCounts();
    c.nodes = L.nnodes;
    c.elements = L.nelements;
    return Status::done();
  }

  // Nodes [first, first + count) of the geometry file, read at their byte
  // offsets: 3 floats per node (and the node's id).
  Status read_nodes(const Fparam& fp, NodeRange r, std::vector<float>& xyz, std::vector<int32_t>* ids) override {
    InFile f;
    ucdbin_parts::GeomLayout L;
    LUMO_TRY(open_geometry(fp, f, L));
    if (!part_in_range(r.first, r.count, L.nnodes)) return part_out_of_range("nodes", r.first, r.count, L.nnodes, f.name());
    std::vector<int32_t> own;
    if (!ids) ids = &own;  // the line of a coordinate that is not finite names the id
    if (!try_resize(xyz, 3 * r.count)) return failed_with("can not allocate memory(coords).\n");
    if (!try_resize(*ids, r.count)) return failed_with("can not allocate memory(ids).\n");
    LUMO_TRY(read_node_part(f, L, r, xyz, ids));
    // As the whole read: every coordinate a finite number.
    const int64_t bad = first_nonfinite(xyz.data(), 3 * r.count);
    if (bad < 0) return Status::done();
    log_message(LOG_ERR, "%s: node %lld (id %d) has the coordinate %s = %s: coordinates must be finite numbers.\n",
                f.name().c_str(), static_cast<long long>(r.first + bad / 3 + 1), (*ids)[static_cast<size_t>(bad / 3)],
                axis_name(bad % 3), nonfinite_text(xyz[static_cast<size_t>(bad)]));
    return Status::logged();
  }
  static Status read_node_part(InFile& f, const ucdbin_parts::GeomLayout& L, NodeRange r, std::vector<float>& xyz,
                               std::vector<int32_t>* ids) {
    if (L.desc == 1) {
      const int64_t rec = 16 + L.frame;
      std::vector<unsigned char> buf;
      if (!try_resize(buf, r.count * rec)) return failed_with("can not allocate memory(coords).\n");
      if (!f.seek(L.nodes_at + r.first * rec) || !f.read(buf.data(), buf.size())) return Status::logged();
      parallel_ranges(r.count, 1 << 15, [&](int64_t from, int64_t to) {
        for (int64_t i = from; i < to; ++i) {
          const unsigned char* p = buf.data() + i * rec + L.lead;
          (*ids)[static_cast<size_t>(i)] = ucdbin_io::le_i32(p);
          for (int a = 0; a < 3; ++a) xyz[static_cast<size_t>(3 * i + a)] = ucdbin_io::le_f32(p + 4 + 4 * a);
        }
      });
      return Status::done();
    }
    // Four records, ids then all x, all y, all z: each one seek.
    if ((!f.seek(L.nodes_at + L.lead + 4 * r.first) || !f.get_array(ids->data(), static_cast<size_t>(r.count))))
      return Status::logged();
    std::vector<float> axis;
    if (!try_resize(axis, r.count)) return failed_with("can not allocate memory(coords).\n");
    const int64_t record = 4 * L.nnodes + L.frame;
    for (int a = 0; a < 3; ++a) {
      if (!f.seek(L.nodes_at + (a + 1) * record + L.lead + 4 * r.first) ||
          !f.get_array(axis.data(), static_cast<size_t>(r.count)))
        return Status::logged();
      for (int64_t i = 0; i < r.count; ++i) xyz[static_cast<size_t>(3 * i + a)] = axis[static_cast<size_t>(i)];
    }
    return Status::done();
  }

  Status read_header(const Fparam& fp, Model& m) override { return geometry_read(fp, m, read_ucdbin_header); }

  // As read_ucdbin_data notes a step file: its record markers, and whether
  // it holds the geometry too; and as it sets them, the component names,
  // units, null flags and null values of the step file's headers.
  Status note_step(const Fparam& fp, Model& m, int64_t step) override {
    const std::string path = step_file_name(fp, step);
    InFile f;
    int32_t head = 0;
    if (!f.open(path, true) || !f.get(head)) return Status::logged();
    const int8_t hf = head == 7 ? 1 : 0;
    note_input(m.record, path, "ucd_binary",
               {form_flag("record_markers", hf == 1),
                form_flag("geometry", step == fp.start_step || f.size() == m.m_filesize || hf != m.m_headfoot)});
    ucdbin_parts::StepFacts g;
    LUMO_TRY(step_facts(fp, g));
    std::vector<ucdbin_io::ComponentHeader> node, elem;
    LUMO_TRY(ucdbin_parts::step_headers(fp, g, step, node, elem));
    const size_t nc = node.size() + elem.size();
    int64_t kinds = 0;
    for (const auto* heads : {&node, &elem})
      for (const ucdbin_io::ComponentHeader& h : *heads) kinds += h.veclen;
    if (node.size() != static_cast<size_t>(m.m_nnodecomponents) || elem.size() != static_cast<size_t>(m.m_nelemcomponents) ||
        m.m_cname.size() < nc || m.m_cunit.size() < nc || m.m_nullflag.size() < static_cast<size_t>(kinds) ||
        m.m_nulldata.size() < static_cast<size_t>(kinds)) {
      log_message(LOG_ERR, "the value tables do not hold step %lld.\n", static_cast<long long>(step));
      return Status::logged();
    }
    size_t c = 0, kind = 0;
    for (const auto* heads : {&node, &elem})
      for (const ucdbin_io::ComponentHeader& h : *heads) {
        m.m_cname[c] = h.name;
        m.m_cunit[c] = h.unit;
        ++c;
        for (int32_t t = 0; t < h.veclen; ++t, ++kind) {
          m.m_nullflag[kind] = h.null_flag;
          m.m_nulldata[kind] = h.null_data;
        }
      }
    return Status::done();
  }

  Status step_keeps_values(const Fparam& fp, int64_t step, bool& keeps) override {
    ucdbin_parts::StepFacts g;
    LUMO_TRY(step_facts(fp, g));
    return ucdbin_parts::step_keeps_values(fp, g, step, keeps);
  }

  // The ids of elements [first, first + count).
  Status read_element_ids(const Fparam& fp, ElementRange r, std::vector<int32_t>& ids) override {
    InFile f;
    ucdbin_parts::GeomLayout L;
    LUMO_TRY(open_geometry(fp, f, L));
    if (!part_in_range(r.first, r.count, L.nelements))
      return part_out_of_range("elements", r.first, r.count, L.nelements, f.name());
    if (!try_resize(ids, r.count)) return failed_with("can not allocate memory(elemids).\n");
    return Status::done_if(f.seek(L.elem_ids_at + 4 * r.first) &&
                           f.get_array(ids.data(), static_cast<size_t>(r.count)));
  }

  // Elements [first, first + count): their type codes and their node ids
  // as the file holds them (1-based positions when the ids are 1..n). The
  // connections start after the node counts of the elements before first,
  // found from their type codes (one byte each).
  Status read_elements(const Fparam& fp, ElementRange r, std::vector<int32_t>& conn,
                       std::vector<int8_t>& types) override {
    InFile f;
    ucdbin_parts::GeomLayout L;
    LUMO_TRY(open_geometry(fp, f, L));
    if (!part_in_range(r.first, r.count, L.nelements))
      return part_out_of_range("elements", r.first, r.count, L.nelements, f.name());
    std::vector<int8_t> codes;
    if (!try_resize(codes, r.first + r.count) || !try_resize(types, r.count))
      return failed_with("can not allocate memory(elemtypes).\n");
    if (!f.seek(L.types_at) || !f.read(codes.data(), codes.size())) return Status::logged();
    int64_t before = 0, nodes = 0;
    for (int64_t e = 0; e < r.first + r.count; ++e) {
      const int code = codes[static_cast<size_t>(e)];
      if (code < 0 || code >= kElemTypeCodes) {
        log_message(LOG_ERR, "%s: element %lld has the type code %d.\n", f.name().c_str(), static_cast<long long>(e + 1),
                    code);
        return Status::logged();
      }
      (e < r.first ? before : nodes) += standard_nodes_per_type[code];
    }
    std::memcpy(types.data(), codes.data() + r.first, static_cast<size_t>(r.count));
    if (!try_resize(conn, nodes)) return failed_with("can not allocate memory(connections).\n");
    if (!f.seek(L.conns_at + 4 * before) || !f.get_array(conn.data(), static_cast<size_t>(nodes)))
      return Status::logged();
    return Status::done();
  }

  // Step values of node ranges and element ranges, at their offsets in the
  // step's file.
  Status read_step_nodes(const Fparam& fp, int64_t step, const std::vector<NodeRange>& ranges,
                         std::vector<float>& values) override {
    ucdbin_parts::StepFacts g;
    LUMO_TRY(step_facts(fp, g));
    return ucdbin_parts::step_node_ranges(fp, g, step, ranges, values);
  }
  Status read_step_elements(const Fparam& fp, int64_t step, const std::vector<ElementRange>& ranges,
                            std::vector<float>& values) override {
    ucdbin_parts::StepFacts g;
    LUMO_TRY(step_facts(fp, g));
    return ucdbin_parts::step_element_ranges(fp, g, step, ranges, values);
  }

 private:
  // The geometry file read whole (read_ucdbin_geom) or for its header
  // (read_ucdbin_header), between the run-log lines of the geometry read.
  static Status geometry_read(const Fparam& fp, Model& m, Status (*read)(const Fparam&, Model&)) {
    log_message(LOG_RUN, "|||| Fparam.ucd_inp : %s, m_multi_element : %d\n", fp.ucd_inp.c_str(),
                static_cast<int>(m.m_multi_element));
    log_message(LOG_RUN, "||   read ucd binary data start.\n");
    const Status rc = read(fp, m);
    log_message(LOG_RUN, "||   read ucd binary data end.\n");
    return rc != 0 ? failed_with("read_ucdbin_geom error.\n") : Status::done();
  }
  static Status open_geometry(const Fparam& fp, InFile& f, ucdbin_parts::GeomLayout& L) {
    if (!f.open(step_file_name(fp, fp.start_step))) return Status::logged();
    return ucdbin_parts::geom_layout(f, L);
  }
  // The geometry's facts the step reads need, read once per geometry file
  // (the step calls may come from several threads: each gets a copy).
  Status step_facts(const Fparam& fp, ucdbin_parts::StepFacts& g) {
    std::lock_guard<std::mutex> lock(facts_mu_);
    if (!facts_ok_ || facts_.path != step_file_name(fp, fp.start_step)) {
      facts_ok_ = false;
      LUMO_TRY(ucdbin_parts::read_step_facts(fp, facts_));
      facts_ok_ = true;
    }
    g = facts_;
    return Status::done();
  }
  std::mutex facts_mu_;
  ucdbin_parts::StepFacts facts_;
  bool facts_ok_ = false;
};

// UCD ASCII: the multi-step (or old single-step) file ucd_inp, read in
// order; its line reader stays open over the run.
class UcdAsciiReader final : public InputReader {
 public:
  UcdAsciiReader() { shape_.splits_types = true; }
  Status open(const Fparam&, Model& m) override {
    m.m_nodes_per_type = standard_nodes_per_type;
    return Status::done();
  }
  Status check(const Fparam& fp, Model& m) override {
    if (read_ucd_inp_file(fp, m, file_) != 0 || check_ucd_ascii_steps(fp, file_) != 0)
      return failed_with("read_ucd_inp_file error.\n");
    return Status::done();
  }
  Status read_geometry(const Fparam& fp, Model& m) override {
    log_message(LOG_RUN, "|||| Fparam.ucd_inp : %s, m_multi_element : %d\n", fp.ucd_inp.c_str(),
                static_cast<int>(m.m_multi_element));
    log_message(LOG_RUN, "||   read ucd ascii data start.\n");
    const Status st = read_mesh(fp, m);
    log_message(LOG_RUN, "||   read ucd ascii data  end.\n");
    return st.failed() ? failed_with("read_ucdbin_geom error.\n") : Status::done();
  }
  Status read_mesh(const Fparam& fp, Model& m) override {
    Status rc = find_ucd_step(fp, file_, 1);
    if (rc == 0) rc = read_ucd_ascii_geom(fp, m, file_);
    if (rc == 0) rc = read_ucd_ascii_values(fp, m, file_, -1);
    if (file_.reader) file_.reader->rewind();
    return rc;
  }
  Status read_step(const Fparam& fp, Model& m, int64_t s) override {
    Status rc = find_ucd_step(fp, file_, s);
    if (rc == 0 && (file_.kind == 1 || (file_.kind == 2 && s == fp.start_step))) rc = skip_ucd_ascii_geom(fp, m, file_);
    if (rc == 0) rc = read_ucd_ascii_values(fp, m, file_, s);
    return rc != 0 ? Status::carry("read_ucdbin_data error.\n") : Status::done();
  }
  void close(Model&) override { file_ = UcdAsciiFile(); }

  // Parts of the mesh read_geometry reads, each through a reader of its own
  // (the run's file and cursor stay where they are).
  Status read_counts(const Fparam& fp, InputCounts& c) override {
    c = InputCounts();
    return ucd_ascii_counts(fp, c.nodes, c.elements);
  }
  Status read_nodes(const Fparam& fp, NodeRange r, std::vector<float>& xyz, std::vector<int32_t>* ids) override {
    return ucd_ascii_nodes(fp, r.first, r.count, xyz, ids);
  }
  Status read_elements(const Fparam& fp, ElementRange r, std::vector<int32_t>& conn,
                       std::vector<int8_t>& types) override {
    return ucd_ascii_cells(fp, r.first, r.count, conn, types);
  }

 private:
  UcdAsciiFile file_;  // the file, its form and the step it stands at
};

// An AVS field grid: the .fld header (or the struct_grid keys) names the
// coordinate and value files. The value files stay open from step to step
// (files_); the coordinate files are read whole, each opened and closed
// by read_coordinates.
class FieldGridReader final : public InputReader {
 public:
  FieldGridReader() { shape_.structured = true; }
  Status open(const Fparam&, Model& m) override {
    m.m_nodes_per_type = standard_nodes_per_type;
    return Status::done();
  }
  Status read_geometry(const Fparam& fp, Model& m) override {
    // A pass reads its steps from the first: no value file of a pass
    // before stays open.
    files_.reset();
    if (read_filter_fld(fp, m) != 0) return failed_with("read_filter_fld error.\n");
    // Before the grid's tables are allocated or its geometry written.
    if (check_struct_files(fp, m) != 0) return failed_with("read_filter_fld error.\n");
    return Status::done();
  }
  Status read_coordinates(const Fparam& fp, Model& m) override {
    return read_struct_geom(fp, m) != 0 ? failed_with("can not read struct grid.).\n") : Status::done();
  }
  Status read_step(const Fparam& fp, Model& m, int64_t s) override {
    // read_variables_per_step turns the step into its step-table position
    // itself; passing the position here would subtract start_step twice.
    return read_variables_per_step(fp, m, files_, s) != 0 ? Status::carry("read_variables_per_step error.\n")
                                                          : Status::done();
  }

  // Parts: index slabs of the grid's nodes in its i-fastest order (node n's
  // id is n + 1), read at their byte offsets (input/struct_parts.cpp).
  Status read_counts(const Fparam& fp, InputCounts& c) override {
    c = InputCounts();
    c.types = InputCounts::Types::one;
    return field_grid_counts(fp, c.nodes, c.elements);
  }
  Status read_nodes(const Fparam& fp, NodeRange r, std::vector<float>& xyz, std::vector<int32_t>* ids) override {
    LUMO_TRY(field_grid_nodes(fp, r.first, r.count, xyz));
    if (ids) LUMO_TRY(positions_as_ids(r, *ids));
    return Status::done();
  }
  Status read_step_nodes(const Fparam& fp, int64_t step, const std::vector<NodeRange>& ranges,
                         std::vector<float>& values) override {
    std::vector<std::pair<int64_t, int64_t>> rs;
    for (const NodeRange& r : ranges) rs.emplace_back(r.first, r.count);
    return field_grid_step_nodes(fp, step, rs, values);
  }

  void close(Model&) override { files_.reset(); }

 private:
  lumo::FieldGridFiles files_;
};

constexpr float kStlNodeValue = 1.17549435e-38f;  // smallest positive normal float

// A surface's step values for node ranges of its nodes nodes: every node
// carries the one value of the conversion.
Status surface_values(const std::vector<NodeRange>& ranges, int64_t nodes, const std::string& path,
                      std::vector<float>& values) {
  int64_t total = 0;
  for (const NodeRange& r : ranges) {
    if (!part_in_range(r.first, r.count, nodes)) return part_out_of_range("nodes", r.first, r.count, nodes, path);
    total += r.count;
  }
  if (!try_assign(values, total, kStlNodeValue)) return failed_with("can not allocate memory(values).\n");
  return Status::done();
}

// An STL surface, ASCII or binary: triangles only, one value per node.
class StlReader : public InputReader {
 public:
  explicit StlReader(bool ascii) : ascii_(ascii) { shape_.surface = true; }
  Status read_geometry(const Fparam& fp, Model& m) override {
    log_message(LOG_RUN, ascii_ ? "INPUT IS STL ASCII.\n" : "INPUT IS STL BINARY.\n");
    const Status rc = ascii_ ? stl_ascii_read_geom(fp, m) : stl_bin_read_geom(fp, m);
    if (rc != 0)
      return failed_with(ascii_ ? "stl_ascii_read_geom error in filter_convert .\n"
                                : "stl_bin_read_geom error in filter_convert .\n");
    log_message(LOG_RUN, "INPUT IS STL.\n");
    if (setup_stl_geom(fp, m) != 0) return failed_with("setup_stl_geom error.\n");
    return Status::done();
  }
  Status read_step(const Fparam&, Model& m, int64_t) override {
    log_message(LOG_RUN, "ENTER STL BRANCH.\n");
    for (int64_t n = 0; n < m.m_nnodes; ++n) m.m_values[static_cast<size_t>(n)] = kStlNodeValue;
    return Status::done();
  }

 private:
  bool ascii_;
};

// STL ASCII: facet f (the f-th closed facet) is element f over nodes 3f,
// 3f + 1, 3f + 2. A part is read by following the lines up to its last
// facet; only the part's numbers are parsed.
class StlAsciiReader final : public StlReader {
 public:
  StlAsciiReader() : StlReader(true) {}

  // Every line is followed to count the facets (the file has no count).
  Status read_counts(const Fparam& fp, InputCounts& c) override {
    int64_t facets = 0;
    LUMO_TRY(facet_total(fp, facets));
    c.nodes = 3 * facets;
    c.elements = facets;
    c.types = InputCounts::Types::one;
    return Status::done();
  }
  Status read_nodes(const Fparam& fp, NodeRange r, std::vector<float>& xyz, std::vector<int32_t>* ids) override {
    if (r.first < 0 || r.count < 0 || r.first > INT64_MAX / 2 - r.count) return outside(fp, "nodes", r.first, r.count, 3);
    // The facets that hold the range's nodes.
    const int64_t f0 = r.first / 3, f1 = (r.first + r.count + 2) / 3;
    std::vector<float> v;
    int64_t closed = 0;
    LUMO_TRY(stl_ascii_facets(fp, f0, f1 - f0, &v, closed));
    if (r.first + r.count > 3 * closed) return part_out_of_range("nodes", r.first, r.count, 3 * closed, path(fp));
    if (!try_resize(xyz, 3 * r.count)) return failed_with("can not allocate memory(coords).\n");
    const int64_t at = 3 * (r.first - 3 * f0);
    std::copy(v.begin() + at, v.begin() + at + 3 * r.count, xyz.begin());
    if (ids) LUMO_TRY(positions_as_ids(r, *ids));
    return Status::done();
  }
  Status read_elements(const Fparam& fp, ElementRange r, std::vector<int32_t>& conn,
                       std::vector<int8_t>& types) override {
    if (r.first < 0 || r.count < 0 || r.first > INT64_MAX / 4 - r.count) return outside(fp, "facets", r.first, r.count, 1);
    int64_t closed = 0;
    LUMO_TRY(stl_ascii_facets(fp, r.first, r.count, nullptr, closed));
    if (r.first + r.count > closed) return part_out_of_range("facets", r.first, r.count, closed, path(fp));
    if (!try_assign(types, r.count, static_cast<int8_t>(ELEM_TRIANGLE)) || !try_resize(conn, 3 * r.count))
      return failed_with("can not allocate memory(connections).\n");
    for (int64_t i = 0; i < 3 * r.count; ++i) conn[static_cast<size_t>(i)] = static_cast<int32_t>(3 * r.first + i + 1);
    return Status::done();
  }
  Status read_step_nodes(const Fparam& fp, int64_t, const std::vector<NodeRange>& ranges,
                         std::vector<float>& values) override {
    int64_t facets = 0;
    LUMO_TRY(facet_total(fp, facets));
    return surface_values(ranges, 3 * facets, path(fp), values);
  }

 private:
  static std::string path(const Fparam& fp) { return fp.in_dir + "/" + fp.geom_file; }
  // A range that starts before the first item: the line names the total.
  Status outside(const Fparam& fp, const char* what, int64_t first, int64_t count, int64_t per_facet) {
    int64_t facets = 0;
    LUMO_TRY(facet_total(fp, facets));
    return part_out_of_range(what, first, count, per_facet * facets, path(fp));
  }
  // The facet count, found once per file (the part calls may come from
  // several threads).
  Status facet_total(const Fparam& fp, int64_t& facets) {
    std::lock_guard<std::mutex> lock(mu_);
    if (counted_path_ != path(fp)) {
      counted_path_.clear();
      LUMO_TRY(stl_ascii_facet_count(fp, facets_));
      counted_path_ = path(fp);
    }
    facets = facets_;
    return Status::done();
  }
  std::mutex mu_;
  std::string counted_path_;
  int64_t facets_ = 0;
};
// STL binary: 80 header bytes, the facet count, then 50 bytes per facet
// (normal, three vertices, attribute count). Facet f is element f, its
// vertices are nodes 3f, 3f + 1, 3f + 2: parts are byte ranges.
class StlBinaryReader final : public StlReader {
 public:
  StlBinaryReader() : StlReader(false) {}

  Status read_counts(const Fparam& fp, InputCounts& c) override {
    InFile f;
    int64_t facets = 0;
    LUMO_TRY(open_facets(fp, f, facets));
    c.nodes = 3 * facets;
    c.elements = facets;
    c.types = InputCounts::Types::one;
    return Status::done();
  }
  // Node n's id is n + 1.
  Status read_nodes(const Fparam& fp, NodeRange r, std::vector<float>& xyz, std::vector<int32_t>* ids) override {
    InFile f;
    int64_t facets = 0;
    LUMO_TRY(open_facets(fp, f, facets));
    if (!part_in_range(r.first, r.count, 3 * facets)) return part_out_of_range("nodes", r.first, r.count, 3 * facets, f.name());
    if (!try_resize(xyz, 3 * r.count)) return failed_with("can not allocate memory(coords).\n");
    if (ids) LUMO_TRY(positions_as_ids(r, *ids));
    if (r.count == 0) return Status::done();
    const int64_t f0 = r.first / 3, f1 = (r.first + r.count - 1) / 3 + 1;
    std::vector<unsigned char> buf;
    if (!try_resize(buf, 50 * (f1 - f0))) return failed_with("can not allocate memory(coords).\n");
    if (!f.seek(84 + 50 * f0) || !f.read(buf.data(), buf.size())) return Status::logged();
    for (int64_t i = 0; i < r.count; ++i) {
      const int64_t n = r.first + i;
      const unsigned char* p = buf.data() + 50 * (n / 3 - f0) + 12 + 12 * (n % 3);
      for (int a = 0; a < 3; ++a) xyz[static_cast<size_t>(3 * i + a)] = ucdbin_io::le_f32(p + 4 * a);
    }
    return Status::done();
  }
  Status read_elements(const Fparam& fp, ElementRange r, std::vector<int32_t>& conn,
                       std::vector<int8_t>& types) override {
    InFile f;
    int64_t facets = 0;
    LUMO_TRY(open_facets(fp, f, facets));
    if (!part_in_range(r.first, r.count, facets)) return part_out_of_range("facets", r.first, r.count, facets, f.name());
    if (!try_assign(types, r.count, static_cast<int8_t>(ELEM_TRIANGLE)) || !try_resize(conn, 3 * r.count))
      return failed_with("can not allocate memory(connections).\n");
    for (int64_t i = 0; i < 3 * r.count; ++i) conn[static_cast<size_t>(i)] = static_cast<int32_t>(3 * r.first + i + 1);
    return Status::done();
  }
  // Every node of a surface carries the one value of the conversion.
  Status read_step_nodes(const Fparam& fp, int64_t, const std::vector<NodeRange>& ranges,
                         std::vector<float>& values) override {
    InFile f;
    int64_t facets = 0;
    LUMO_TRY(open_facets(fp, f, facets));
    return surface_values(ranges, 3 * facets, f.name(), values);
  }

 private:
  static Status open_facets(const Fparam& fp, InFile& f, int64_t& facets) {
    uint32_t n = 0;
    // The file stl_ascii_file or stl_bin_file names (in geom_file).
    if (!f.open(fp.in_dir + "/" + fp.geom_file) || !f.seek(80) || !f.get(n)) return Status::logged();
    facets = n;
    if (f.size() < 84 + 50 * facets) {
      log_message(LOG_ERR, "%s: %lld facets do not fit in its %lld bytes.\n", f.name().c_str(),
                  static_cast<long long>(facets), static_cast<long long>(f.size()));
      return Status::logged();
    }
    return Status::done();
  }
};

}  // namespace

std::unique_ptr<InputReader> make_ucd_binary_reader() { return std::make_unique<UcdBinaryReader>(); }
std::unique_ptr<InputReader> make_ucd_ascii_reader() { return std::make_unique<UcdAsciiReader>(); }
std::unique_ptr<InputReader> make_field_grid_reader() { return std::make_unique<FieldGridReader>(); }
std::unique_ptr<InputReader> make_stl_ascii_reader() { return std::make_unique<StlAsciiReader>(); }
std::unique_ptr<InputReader> make_stl_binary_reader() { return std::make_unique<StlBinaryReader>(); }

}  // namespace lumo
