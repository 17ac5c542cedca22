// The readers of UCD binary, UCD ASCII, AVS field grids, STL and VTK behind
// the reader interface (core/reader.h); driver/input_kind.cpp chooses one.
#include <algorithm>
#include <cstdio>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "core/filter_log.h"
#include "core/parallel.h"
#include "input/finite_check.h"
#include "input/input_check.h"
#include "core/part_ranges.h"
#include "core/reader.h"
#include "core/ranks/ranks.h"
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

  // The materials of elements [first, first + count): the record after the
  // element ids.
  Status read_element_materials(const Fparam& fp, ElementRange r, std::vector<int32_t>& materials) override {
    InFile f;
    ucdbin_parts::GeomLayout L;
    LUMO_TRY(open_geometry(fp, f, L));
    if (!part_in_range(r.first, r.count, L.nelements))
      return part_out_of_range("elements", r.first, r.count, L.nelements, f.name());
    if (!try_resize(materials, r.count)) return failed_with("can not allocate memory(materials).\n");
    const int64_t at = L.elem_ids_at + 4 * int64_t{L.nelements} + L.frame + 4 * r.first;
    return Status::done_if(f.seek(at) && f.get_array(materials.data(), static_cast<size_t>(r.count)));
  }

  // The title and time of a step file's header: keyword (7 bytes),
  // version, title (70 bytes), step number, step time, each a record of
  // its own when the file has record markers.
  Status read_step_title(const Fparam& fp, int64_t step, std::string& title, float& time) override {
    InFile f;
    if (!f.open(step_file_name(fp, step), true)) {
      log_message(LOG_ERR, "can not open %s.\n", step_file_name(fp, step).c_str());
      return Status::logged();
    }
    int32_t head = 0;
    if (!f.get(head)) return Status::logged();
    const int64_t frame = head == 7 ? 8 : 0, lead = frame / 2;
    char text[70];
    if (!f.seek(7 + 4 + 2 * frame + lead) || !f.read(text, sizeof text)) return Status::logged();
    if (!f.seek(7 + 4 + 70 + 4 + 4 * frame + lead) || !f.get(time)) return Status::logged();
    title.assign(text, sizeof text);
    return Status::done();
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
    // An empty range (a rank whose share of a type is empty) copies
    // nothing: its table may have no storage at all.
    if (r.count > 0) std::memcpy(types.data(), codes.data() + r.first, static_cast<size_t>(r.count));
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
  void close(Model&) override {
    file_ = UcdAsciiFile();
    index_ = UcdAsciiIndex();
    std::lock_guard<std::mutex> lock(steps_mu_);
    steps_ = UcdAsciiSteps();
  }

  // Parts of the mesh read_geometry reads, each through a reader of its own
  // (the run's file and cursor stay where they are).
  Status read_counts(const Fparam& fp, InputCounts& c) override {
    c = InputCounts();
    return ucd_ascii_counts(fp, c.nodes, c.elements);
  }
  Status read_nodes(const Fparam& fp, NodeRange r, std::vector<float>& xyz, std::vector<int32_t>* ids) override {
    return ucd_ascii_nodes(fp, r.first, r.count, xyz, ids, &index_);
  }
  Status read_elements(const Fparam& fp, ElementRange r, std::vector<int32_t>& conn,
                       std::vector<int8_t>& types) override {
    return ucd_ascii_cells(fp, r.first, r.count, conn, types, &index_);
  }
  Status read_element_ids(const Fparam& fp, ElementRange r, std::vector<int32_t>& ids) override {
    return ucd_ascii_cell_ids(fp, r.first, r.count, ids, &index_);
  }

  // The whole mesh's description (a rank that reads a share of it), between
  // the run-log lines of the geometry read.
  Status read_header(const Fparam& fp, Model& m) override {
    log_message(LOG_RUN, "|||| Fparam.ucd_inp : %s, m_multi_element : %d\n", fp.ucd_inp.c_str(),
                static_cast<int>(m.m_multi_element));
    log_message(LOG_RUN, "||   read ucd ascii data start.\n");
    UcdAsciiFacts facts;
    // A volume divided among the ranks of a group: the group reads the
    // header together, each rank a chunk of the file (every rank of the run
    // asks for the header at the same point).
    const int32_t per_group = fp.volume_ranks < 0 ? par_size() : fp.volume_ranks;
    RankGroup group;
    if (fp.volume_ranks != 0 && per_group >= 2 && par_size() % per_group == 0) group = par_group(per_group);
    const Status st = ucd_ascii_header(fp, m, facts, group, index_);
    log_message(LOG_RUN, "||   read ucd ascii data  end.\n");
    if (st.message() && std::strcmp(st.message(), kInputFault) == 0) return st;
    if (st.failed()) return failed_with("read_ucdbin_geom error.\n");
    std::lock_guard<std::mutex> lock(steps_mu_);
    steps_.facts = facts;
    steps_.index = index_.built ? &index_ : nullptr;
    return Status::done();
  }

  // A step's values of node and cell ranges, through a cursor of its own
  // that follows the step blocks in order (the run's file stays where it
  // is). Empty ranges read nothing.
  Status read_step_nodes(const Fparam& fp, int64_t step, const std::vector<NodeRange>& ranges,
                         std::vector<float>& values) override {
    std::lock_guard<std::mutex> lock(steps_mu_);
    return ucd_ascii_step_nodes(fp, steps_, step, ranges, values);
  }
  Status read_step_elements(const Fparam& fp, int64_t step, const std::vector<ElementRange>& ranges,
                            std::vector<float>& values) override {
    std::lock_guard<std::mutex> lock(steps_mu_);
    return ucd_ascii_step_cells(fp, steps_, step, ranges, values);
  }
  // As read_step sets them for the step: the component tables of its
  // variable section.
  Status note_step(const Fparam& fp, Model& m, int64_t step) override {
    std::lock_guard<std::mutex> lock(steps_mu_);
    return ucd_ascii_note_step(fp, steps_, m, step);
  }

 private:
  UcdAsciiFile file_;  // the file, its form and the step it stands at
  std::mutex steps_mu_;
  UcdAsciiSteps steps_;  // the steps read in parts
  UcdAsciiIndex index_;  // the mesh's lines, marked by the group's header read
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
  Status read_node_ranges(const Fparam& fp, const std::vector<NodeRange>& ranges, std::vector<float>& xyz) override {
    std::vector<std::pair<int64_t, int64_t>> rs;
    for (const NodeRange& r : ranges) rs.emplace_back(r.first, r.count);
    return field_grid_node_ranges(fp, rs, xyz);
  }
  Status read_grid_axes(const Fparam& fp, Model& m, std::vector<float> (&axes)[3]) override {
    const Status st = read_struct_axes(fp, m, axes);
    if (st.failed() && st.message() == nullptr) return failed_with("can not read struct grid.).\n");
    return st;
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
// Facet f is element f over nodes 3f, 3f + 1, 3f + 2 of its own (no node is
// shared with another facet, none merged); the nodes' ids are their places
// (3f + 1 ..), and the facets', which the file does not give, too (f + 1).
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
  Status read_step(const Fparam& fp, Model& m, int64_t step) override {
    LUMO_TRY(note_step(fp, m, step));
    for (int64_t n = 0; n < m.m_nnodes; ++n) m.m_values[static_cast<size_t>(n)] = kStlNodeValue;
    return Status::done();
  }
  // A step of a surface reads no file: read_step's one line.
  Status note_step(const Fparam&, Model&, int64_t) override {
    log_message(LOG_RUN, "ENTER STL BRANCH.\n");
    return Status::done();
  }

  // The whole read's description of the surface from the facet count
  // alone, with the whole read's run-log lines but those of the tables and
  // the extents; refused as the whole read refuses the file, but for what
  // only the facets' numbers show (the part reads of the facets refuse it).
  Status read_header(const Fparam& fp, Model& m) override {
    log_message(LOG_RUN, ascii_ ? "INPUT IS STL ASCII.\n" : "INPUT IS STL BINARY.\n");
    int64_t facets = 0;
    LUMO_TRY(header_facets(fp, m, facets));
    log_message(LOG_RUN, "INPUT IS STL.\n");
    return stl_surface_header(m, facets);
  }
  Status read_element_ids(const Fparam& fp, ElementRange r, std::vector<int32_t>& ids) override {
    int64_t facets = 0;
    LUMO_TRY(facet_count(fp, facets));
    if (!part_in_range(r.first, r.count, facets)) return part_out_of_range("facets", r.first, r.count, facets, path(fp));
    if (!try_resize(ids, r.count)) return failed_with("can not allocate memory(elemids).\n");
    for (int64_t i = 0; i < r.count; ++i) ids[static_cast<size_t>(i)] = static_cast<int32_t>(r.first + i + 1);
    return Status::done();
  }
  // Facets [first, first + count): their nodes, computed.
  Status read_elements(const Fparam& fp, ElementRange r, std::vector<int32_t>& conn,
                       std::vector<int8_t>& types) override {
    int64_t facets = 0;
    LUMO_TRY(facet_count(fp, facets));
    if (!part_in_range(r.first, r.count, facets)) return part_out_of_range("facets", r.first, r.count, facets, path(fp));
    if (!try_assign(types, r.count, static_cast<int8_t>(ELEM_TRIANGLE)) || !try_resize(conn, 3 * r.count))
      return failed_with("can not allocate memory(connections).\n");
    for (int64_t i = 0; i < 3 * r.count; ++i) conn[static_cast<size_t>(i)] = static_cast<int32_t>(3 * r.first + i + 1);
    return Status::done();
  }
  // Every node of a surface carries the one value of the conversion.
  Status read_step_nodes(const Fparam& fp, int64_t, const std::vector<NodeRange>& ranges,
                         std::vector<float>& values) override {
    int64_t facets = 0;
    LUMO_TRY(facet_count(fp, facets));
    return surface_values(ranges, 3 * facets, path(fp), values);
  }

 protected:
  static std::string path(const Fparam& fp) { return fp.in_dir + "/" + fp.geom_file; }
  // The facets of the file as the whole read counts them (a part call
  // checks its range against them).
  virtual Status facet_count(const Fparam& fp, int64_t& facets) = 0;
  // The same for read_header, which also notes the input in m.record and
  // logs the whole read's lines of the count.
  virtual Status header_facets(const Fparam& fp, Model& m, int64_t& facets) = 0;

 private:
  bool ascii_;
};

// STL ASCII: facet f is the f-th closed facet. The one scan that counts the
// facets (every line followed, no number parsed) also notes where every
// StlAsciiIndex::kStride-th facet opens; a part read starts at the mark at
// or before its first facet and follows the lines to its last, only its
// numbers parsed.
class StlAsciiReader final : public StlReader {
 public:
  StlAsciiReader() : StlReader(true) {}

  Status read_counts(const Fparam& fp, InputCounts& c) override {
    int64_t facets = 0;
    LUMO_TRY(facet_count(fp, facets));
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
    std::shared_ptr<const StlAsciiIndex> ix;
    LUMO_TRY(index(fp, ix));
    LUMO_TRY(stl_ascii_facets(fp, f0, f1 - f0, &v, closed, ix.get()));
    if (r.first + r.count > 3 * closed) return part_out_of_range("nodes", r.first, r.count, 3 * closed, path(fp));
    if (!try_resize(xyz, 3 * r.count)) return failed_with("can not allocate memory(coords).\n");
    const int64_t at = 3 * (r.first - 3 * f0);
    std::copy(v.begin() + at, v.begin() + at + 3 * r.count, xyz.begin());
    if (ids) LUMO_TRY(positions_as_ids(r, *ids));
    return Status::done();
  }

 protected:
  Status facet_count(const Fparam& fp, int64_t& facets) override {
    std::shared_ptr<const StlAsciiIndex> ix;
    LUMO_TRY(index(fp, ix));
    facets = ix->facets;
    return Status::done();
  }
  Status header_facets(const Fparam& fp, Model& m, int64_t& facets) override {
    std::shared_ptr<const StlAsciiIndex> ix;
    LUMO_TRY(index(fp, ix));
    note_input(m.record, path(fp), "stl", {form_text("encoding", "ascii")});
    log_message(LOG_RUN, "Preliminary facet Count :%lld   .\n", static_cast<long long>(ix->facet_lines));
    log_message(LOG_RUN, "Extracted %lld facets %lld .\n", static_cast<long long>(ix->facets),
                static_cast<long long>(ix->facet_lines));
    facets = ix->facets;
    return Status::done();
  }

 private:
  // A range that starts before the first item: the line names the total.
  Status outside(const Fparam& fp, const char* what, int64_t first, int64_t count, int64_t per_facet) {
    int64_t facets = 0;
    LUMO_TRY(facet_count(fp, facets));
    return part_out_of_range(what, first, count, per_facet * facets, path(fp));
  }
  // The scan of the file, once per file (the part calls may come from
  // several threads: each keeps the scan it was given).
  Status index(const Fparam& fp, std::shared_ptr<const StlAsciiIndex>& ix) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!index_ || counted_path_ != path(fp)) {
      index_.reset();
      auto fresh = std::make_shared<StlAsciiIndex>();
      LUMO_TRY(stl_ascii_index(fp, *fresh));
      index_ = std::move(fresh);
      counted_path_ = path(fp);
    }
    ix = index_;
    return Status::done();
  }
  std::mutex mu_;
  std::string counted_path_;
  std::shared_ptr<const StlAsciiIndex> index_;
};
// STL binary: 80 header bytes, the facet count, then 50 bytes per facet
// (normal, three vertices, attribute count): parts are byte ranges.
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
  // Node n's id is n + 1. The facets that hold the range are refused as the
  // whole read refuses them: a normal or a vertex that is not a finite
  // number.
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
    LUMO_TRY(stl_bin_check_facets(f.name(), buf.data(), f0, f1 - f0));
    for (int64_t i = 0; i < r.count; ++i) {
      const int64_t n = r.first + i;
      const unsigned char* p = buf.data() + 50 * (n / 3 - f0) + 12 + 12 * (n % 3);
      for (int a = 0; a < 3; ++a) xyz[static_cast<size_t>(3 * i + a)] = ucdbin_io::le_f32(p + 4 * a);
    }
    return Status::done();
  }

 protected:
  Status facet_count(const Fparam& fp, int64_t& facets) override {
    InFile f;
    return open_facets(fp, f, facets);
  }
  Status header_facets(const Fparam& fp, Model& m, int64_t& facets) override {
    InFile f;
    return stl_bin_open(fp, m, f, facets);
  }

 private:
  static Status open_facets(const Fparam& fp, InFile& f, int64_t& facets) {
    uint32_t n = 0;
    // The file stl_ascii_file or stl_bin_file names (in geom_file).
    if (!f.open(path(fp)) || !f.seek(80) || !f.get(n)) return Status::logged();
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
