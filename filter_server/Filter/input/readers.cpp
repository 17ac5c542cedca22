// The readers of UCD binary, UCD ASCII, AVS field grids, STL and VTK behind
// the reader interface (core/reader.h); driver/input_kind.cpp chooses one.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/filter_log.h"
#include "input/input_check.h"
#include "core/reader.h"
#include "input/readers.h"
#include "input/struct_input.h"
#include "input/ucd_input.h"
#include "input/ucdbin_common.h"
#include "core/io/binio.h"

namespace lumo {

namespace {

Status failed_with(const char* line) {
  log_message(LOG_ERR, "%s", line);
  return Status::logged();
}

Status out_of_range(const char* what, int64_t first, int64_t count, int64_t total, const std::string& path) {
  log_message(LOG_ERR, "%s %lld to %lld asked of %s, which holds %lld.\n", what, static_cast<long long>(first + 1),
              static_cast<long long>(first + count), path.c_str(), static_cast<long long>(total));
  return Status::logged();
}

bool in_range(int64_t first, int64_t count, int64_t total) {
  return first >= 0 && count >= 0 && first <= total && count <= total - first;
}

// Where the tables of a UCD binary geometry file lie (the layout
// tests/fixtures/ucdbin_writer.h draws): a header of five records, the node
// count and node layout, the nodes, the element count, ids, materials and
// type codes (one byte each), then the connections.
struct UcdGeomLayout {
  int64_t frame = 0;      // bytes a record marker pair adds (0 or 8)
  int64_t lead = 0;       // bytes before a record's payload (0 or 4)
  int64_t nnodes = 0;
  int32_t desc = 1;       // 1: one record {id, x, y, z} per node; else ids, x, y, z records
  int64_t nodes_at = 0;   // the first node table record
  int64_t nelements = 0;
  int64_t types_at = 0;   // payload of the type codes
  int64_t conns_at = 0;   // payload of the connections
};

bool read_i32_at(InFile& f, int64_t pos, int32_t& v) { return f.seek(pos) && f.get(v); }

// Reads the counts of the file and places its tables; fails after a line.
Status ucd_geom_layout(InFile& f, UcdGeomLayout& L) {
  int32_t head = 0;
  if (!read_i32_at(f, 0, head)) return Status::logged();
  L.frame = head == 7 ? 8 : 0;
  L.lead = L.frame / 2;
  const int64_t header = 7 + 4 + 70 + 4 + 4 + 5 * L.frame;
  int32_t nn = 0, desc = 0, ne = 0;
  if (!read_i32_at(f, header + L.lead, nn) || !read_i32_at(f, header + 4 + L.frame + L.lead, desc)) return Status::logged();
  L.nnodes = nn;
  L.desc = desc;
  L.nodes_at = header + 2 * (4 + L.frame);
  const int64_t node_bytes = desc == 1 ? int64_t{nn} * (16 + L.frame) : 4 * (4 * int64_t{nn} + L.frame);
  const int64_t elems_at = L.nodes_at + node_bytes;
  if (nn <= 0 || !read_i32_at(f, elems_at + L.lead, ne) || ne <= 0) {
    log_message(LOG_ERR, "%s: no nodes or no elements where the geometry should be.\n", f.name().c_str());
    return Status::logged();
  }
  L.nelements = ne;
  const int64_t ids_at = elems_at + 4 + L.frame;
  L.types_at = ids_at + 2 * (4 * int64_t{ne} + L.frame) + L.lead;
  L.conns_at = L.types_at + ne + L.frame;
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
  Status read_geometry(const Fparam& fp, Model& m) override {
    log_message(LOG_RUN, "|||| Fparam.ucd_inp : %s, m_multi_element : %d\n", fp.ucd_inp.c_str(),
                static_cast<int>(m.m_multi_element));
    log_message(LOG_RUN, "||   read ucd binary data start.\n");
    const Status rc = read_ucdbin_geom(fp, m);
    log_message(LOG_RUN, "||   read ucd binary data end.\n");
    return rc != 0 ? failed_with("read_ucdbin_geom error.\n") : Status::done();
  }
  Status read_mesh(const Fparam& fp, Model& m) override { return read_ucdbin_geom(fp, m); }
  Status read_step(const Fparam& fp, Model& m, int64_t step) override {
    return read_ucdbin_data(fp, m, step) != 0 ? Status::carry("read_ucdbin_data error.\n") : Status::done();
  }

  // Nodes [first, first + count) of the geometry file, read at their byte
  // offsets: 3 floats per node.
  Status read_nodes(const Fparam& fp, NodeRange r, std::vector<float>& xyz) override {
    InFile f;
    UcdGeomLayout L;
    LUMO_TRY(open_geometry(fp, f, L));
    if (!in_range(r.first, r.count, L.nnodes)) return out_of_range("nodes", r.first, r.count, L.nnodes, f.name());
    if (!try_resize(xyz, 3 * r.count)) return failed_with("can not allocate memory(coords).\n");
    if (L.desc == 1) {
      const int64_t rec = 16 + L.frame;
      std::vector<unsigned char> buf;
      if (!try_resize(buf, r.count * rec)) return failed_with("can not allocate memory(coords).\n");
      if (!f.seek(L.nodes_at + r.first * rec) || !f.read(buf.data(), buf.size())) return Status::logged();
      for (int64_t i = 0; i < r.count; ++i) {
        const unsigned char* p = buf.data() + i * rec + L.lead + 4;
        for (int a = 0; a < 3; ++a) xyz[static_cast<size_t>(3 * i + a)] = ucdbin_io::le_f32(p + 4 * a);
      }
      return Status::done();
    }
    // Four records, ids then all x, all y, all z: each axis one seek.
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

  // Elements [first, first + count): their type codes and their node ids
  // as the file holds them (1-based positions when the ids are 1..n). The
  // connections start after the node counts of the elements before first,
  // found from their type codes (one byte each).
  Status read_elements(const Fparam& fp, ElementRange r, std::vector<int32_t>& conn,
                       std::vector<int8_t>& types) override {
    InFile f;
    UcdGeomLayout L;
    LUMO_TRY(open_geometry(fp, f, L));
    if (!in_range(r.first, r.count, L.nelements))
      return out_of_range("elements", r.first, r.count, L.nelements, f.name());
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

 private:
  static Status open_geometry(const Fparam& fp, InFile& f, UcdGeomLayout& L) {
    if (!f.open(step_file_name(fp, fp.start_step))) return Status::logged();
    return ucd_geom_layout(f, L);
  }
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
  void close(Model&) override { files_.reset(); }

 private:
  lumo::FieldGridFiles files_;
};

constexpr float kStlNodeValue = 1.17549435e-38f;  // smallest positive normal float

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

class StlAsciiReader final : public StlReader {
 public:
  StlAsciiReader() : StlReader(true) {}
};
// STL binary: 80 header bytes, the facet count, then 50 bytes per facet
// (normal, three vertices, attribute count). Facet f is element f, its
// vertices are nodes 3f, 3f + 1, 3f + 2: parts are byte ranges.
class StlBinaryReader final : public StlReader {
 public:
  StlBinaryReader() : StlReader(false) {}

  Status read_nodes(const Fparam& fp, NodeRange r, std::vector<float>& xyz) override {
    InFile f;
    int64_t facets = 0;
    LUMO_TRY(open_facets(fp, f, facets));
    if (!in_range(r.first, r.count, 3 * facets)) return out_of_range("nodes", r.first, r.count, 3 * facets, f.name());
    if (!try_resize(xyz, 3 * r.count)) return failed_with("can not allocate memory(coords).\n");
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
    if (!in_range(r.first, r.count, facets)) return out_of_range("facets", r.first, r.count, facets, f.name());
    if (!try_assign(types, r.count, static_cast<int8_t>(ELEM_TRIANGLE)) || !try_resize(conn, 3 * r.count))
      return failed_with("can not allocate memory(connections).\n");
    for (int64_t i = 0; i < 3 * r.count; ++i) conn[static_cast<size_t>(i)] = static_cast<int32_t>(3 * r.first + i + 1);
    return Status::done();
  }
  // Every node of a surface carries the one value of the conversion.
  Status read_step_nodes(const Fparam&, int64_t, const std::vector<NodeRange>& ranges,
                         std::vector<float>& values) override {
    int64_t total = 0;
    for (const NodeRange& r : ranges) total += r.count;
    if (!try_assign(values, total, kStlNodeValue)) return failed_with("can not allocate memory(values).\n");
    return Status::done();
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
