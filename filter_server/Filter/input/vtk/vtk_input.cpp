// The VTK reader: which files a run reads, and how their arrays fill the
// volume model (see vtk_input.h).
#include "input/vtk/vtk_input.h"

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstring>

#include "core/filter_log.h"
#include "core/reader.h"
#include "input/readers.h"
#include "input/ucdbin_common.h"
#include "input/vtk/vtk_files.h"
#include "core/io/strfmt.h"
#include "core/parallel.h"
#include "core/run_record.h"

namespace lumo {

// Reads VTK unstructured grids, from one file, a series of step files or a .pvd collection, into a
// Model's nodes, elements and values. open settles which files the run uses and parses those of
// the first step; read_mesh then fills the geometry, with read_cells converting each piece's
// cells; read_step checks its step against that geometry before it writes values. The calls
// therefore have to come in that order, and close drops what the reader kept. Pieces are joined in
// their listed order by running offsets of points, cells and connections. Array bytes stay
// undecoded until view_array is called on them.
bool vtk_input_available() { return true; }

namespace {

using namespace vtk_in;

// A VTK cell type as the converter's element code, with the position in
// the VTK cell of each node of the converted element (nullptr: the same
// order). The pyramid's apex leads in the output and trails in VTK; pixels
// and voxels are quadrilaterals and hexahedra whose corners run in another
// order.
struct CellMap {
  // A code of -1 marks a cell type that is not converted, and read_cells tests for it.
  int8_t code = -1;
  int npts = 0;
  const int* order = nullptr;
};
// Entry j is the VTK position of output node j. A pyramid with the VTK points 10 11 12 13 14 is
// therefore taken as 14 10 11 12 13.
constexpr int kPyramid[5] = {4, 0, 1, 2, 3};
// A pixel numbers its corners row by row. Exchanging the last two makes the corners run around the
// cell, without which the quadrilateral would cross itself; kVoxel does the same on both faces.
constexpr int kPixel[4] = {0, 1, 3, 2};
constexpr int kVoxel[8] = {0, 1, 3, 2, 4, 5, 7, 6};

// Types not listed give a default CellMap with code -1. Adding a type here means giving its exact
// point count, since read_cells refuses any other.
CellMap cell_map(int64_t vtk_type) {
  switch (vtk_type) {
    case 5: return {ELEM_TRIANGLE, 3, nullptr};
    case 8: return {ELEM_QUAD, 4, kPixel};
    case 9: return {ELEM_QUAD, 4, nullptr};
    case 10: return {ELEM_TETRA, 4, nullptr};
    case 11: return {ELEM_HEXA, 8, kVoxel};
    case 12: return {ELEM_HEXA, 8, nullptr};
    case 13: return {ELEM_PRISM, 6, nullptr};
    case 14: return {ELEM_PYRAMID, 5, kPyramid};
    case 22: return {ELEM_TRIANGLE2, 6, nullptr};
    case 23: return {ELEM_QUAD2, 8, nullptr};
    case 24: return {ELEM_TETRA2, 10, nullptr};
    case 25: return {ELEM_HEXA2, 20, nullptr};
    default: return {};
  }
}

// Used for the message about a cell type that cell_map does not take. Types without a name here
// are shown as "cell", and the message adds the number.
const char* vtk_cell_name(int64_t t) {
  switch (t) {
    case 1: return "vertex";
    case 2: return "poly-vertex";
    case 3: return "line";
    case 4: return "poly-line";
    case 6: return "triangle strip";
    case 7: return "polygon";
    case 21: return "quadratic edge";
    case 26: return "quadratic wedge";
    case 27: return "quadratic pyramid";
    case 42: return "polyhedron";
    default: return "cell";
  }
}

// A path without a slash gives ".". For "/grid.pvd" the result is empty, and resolve still builds
// a correct "/name" from it.
std::string dir_of(const std::string& p) {
  const size_t s = p.find_last_of('/');
  return s == std::string::npos ? "." : p.substr(0, s);
}
std::string resolve(const std::string& base_dir, const std::string& name) {
  return !name.empty() && name[0] == '/' ? name : base_dir + "/" + name;
}

// stat follows symbolic links, so a link to a regular file passes while a directory does not.
bool regular_file(const std::string& path, std::string& why) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    why = strfmt("can not open %s.", path.c_str());
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    why = strfmt("%s is not a regular file.", path.c_str());
    return false;
  }
  return true;
}

// Logs the reason and adds the line end, so messages in why are written without one.
Status fail(const std::string& why) {
  log_message(LOG_ERR, "%s\n", why.c_str());
  return Status::logged();
}

// Unlike fail, this logs the line as it stands, so the text has to bring its own line end.
Status failed_with(const char* line) {
  log_message(LOG_ERR, "%s", line);
  return Status::logged();
}

// VTK files: the reader looks at every file of the run when the run opens
// it (check_files) and keeps them, parsed, over the run: the geometry's
// data set, a collection's steps, the counts of the mesh read.
class VtkReader final : public InputReader {
 public:
  VtkReader() { shape_.splits_types = true; }

  Status open(const Fparam& fp, Model& m) override {
    // open_dataset appends to geom_, and files_of chooses by which of single_ and collection_ is
    // filled, so anything left from an earlier open would mix with the new run.
    forget();
    open_ = true;
    return check_files(fp, m);
  }
  // Does the same work as read_mesh and adds one more log line when it fails.
  Status read_geometry(const Fparam& fp, Model& m) override {
    return read_mesh(fp, m).failed() ? failed_with("read_vtk_geom error.\n") : Status::done();
  }
  Status read_mesh(const Fparam& fp, Model& m) override;
  Status read_step(const Fparam& fp, Model& m, int64_t s) override {
    return read_values(fp, m, s).failed() ? Status::carry("read_vtk_data error.\n") : Status::done();
  }
  // Nodes of the geometry read last (read_geometry first); node n's id is
  // n + 1.
  Status read_nodes(const Fparam&, NodeRange r, std::vector<float>& xyz, std::vector<int32_t>* ids) override {
    if (!open_ || !try_resize(xyz, 3 * r.count)) return failed_with("can not allocate memory(coords).\n");
    if (read_points(r.first, r.count, xyz.data()).failed()) return Status::carry("the nodes are not in the mesh read");
    if (ids) {
      if (!try_resize(*ids, r.count)) return failed_with("can not allocate memory(ids).\n");
      for (int64_t i = 0; i < r.count; ++i) (*ids)[static_cast<size_t>(i)] = static_cast<int32_t>(r.first + i + 1);
    }
    return Status::done();
  }
  void close(Model&) override { forget(); }

 private:
  // Every file of the run there, parsed, and agreeing with each other (at
  // open: the driver's per-block check is InputReader's, which has nothing
  // more to look at).
  Status check_files(const Fparam& fp, Model& m);
  // Step step's values (the geometry's data set, or the step's own files).
  Status read_values(const Fparam& fp, Model& m, int64_t step);
  // Copies from the model that read_mesh filled, so it fails until a mesh has been read.
  Status read_points(int64_t first, int64_t count, float* xyz);
  // Back to a reader that has opened nothing.
  void forget() {
    single_.clear();
    collection_.clear();
    geom_ = DataSet();
    geom_step_ = 0;
    nnodes_ = ncells_ = 0;
    model_ = nullptr;
    open_ = false;
  }
  // The files of step s (a collection's parts, or the one file).
  std::vector<std::string> files_of(const Fparam& fp, int64_t s) const;
  // Appends to ds without clearing it first; callers pass an empty one.
  bool open_dataset(const std::vector<std::string>& files, DataSet& ds, Model& m, std::string& why);
  bool open_one(const std::string& path, DataSet& ds, bool allow_parallel, std::string& why);
  bool read_cells(const Piece& p, int64_t node_off, int64_t cell_off, int64_t conn_off, Model& m, std::string& why);
  bool same_arrays(const DataSet& ds, std::string& why) const;

  // At most one of single_ and collection_ is filled. With both empty, the file name of a step
  // comes from step_file_name.
  std::string single_;                      // vtk_file: the file
  std::vector<std::vector<std::string>> collection_;  // a .pvd's steps
  // Its shared pointers keep the mapped files open. Each ArrayRef refers to its file by a plain
  // pointer, so the files must live as long as the pieces are used.
  DataSet geom_;                            // the data set the geometry came from
  int64_t geom_step_ = 0;
  int64_t nnodes_ = 0, ncells_ = 0;
  // Not owned. The model must outlive the calls to read_points, or forget must have cleared the
  // pointer first.
  const Model* model_ = nullptr;            // the model the geometry went to (read_points)
  bool open_ = false;                       // opened, not closed
};

// s counts from the start of the collection, not from the run's first step. It is not checked
// here; check_files has compared the run's steps with the collection's size.
std::vector<std::string> VtkReader::files_of(const Fparam& fp, int64_t s) const {
  if (!collection_.empty()) return collection_[static_cast<size_t>(s)];
  if (!single_.empty()) return {single_};
  return {step_file_name(fp, s)};
}

// Chooses the parser by the file's own content, not by its name's ending. For a .pvtu it opens the
// named pieces through itself and joins them into one data set.
bool VtkReader::open_one(const std::string& path, DataSet& ds, bool allow_parallel, std::string& why) {
  auto f = std::make_shared<MappedFile>();
  if (!f->open(path, why)) return false;
  const std::string type = vtk_file_type(*f);
  if (type == "legacy") return parse_legacy(f, ds, why);
  if (type == "UnstructuredGrid") return parse_vtu(f, ds, why);
  if (type == "PUnstructuredGrid" && allow_parallel) {
    std::vector<std::string> pieces;
    if (!parse_pvtu(*f, pieces, why)) return false;
    // The .pvtu goes in first, so that files[0], which later messages name, is the file the run
    // asked for and not one of its pieces.
    ds.files.push_back(f);
    for (const std::string& pc : pieces) {
      const std::string pp = resolve(dir_of(path), pc);
      if (!regular_file(pp, why)) {
        // The reason in why is formatted into its own replacement, which puts the naming file in
        // front of the piece's fault.
        why = strfmt("%s names the piece %s: %s", path.c_str(), pp.c_str(), why.c_str());
        return false;
      }
      DataSet part;
      // allow_parallel is false here, so a .pvtu named as a piece is refused and files that name
      // each other can not recurse without end.
      if (!open_one(pp, part, false, why)) return false;
      for (auto& x : part.files) ds.files.push_back(x);
      for (auto& x : part.pieces) ds.pieces.push_back(std::move(x));
      // Once two pieces differ the value stays "mixed": base64, raw, raw gives base64, then mixed,
      // and "mixed" equals no later encoding.
      ds.encoding = ds.encoding.empty() || ds.encoding == part.encoding ? part.encoding : "mixed";
      ds.compressor = part.compressor;
      ds.header_type = part.header_type;
      ds.version = part.version;
    }
    ds.kind = "pvtu";
    return true;
  }
  if (type.empty()) why = strfmt("%s is neither a legacy VTK file nor a VTK XML file.", path.c_str());
  else
    why = strfmt("%s: a VTK %s data set is not an unstructured grid; only unstructured grids are converted.",
                 path.c_str(), type.c_str());
  return false;
}

// The piece whose arrays are the data set's: the first with cells (an empty
// piece, as a rank without cells writes it, may carry no arrays).
const Piece& array_piece(const DataSet& ds) {
  for (const Piece& p : ds.pieces)
    if (p.ncells > 0) return p;
  return ds.pieces[0];
}

// Compares names, component counts and order, which lets read_values use one index j for all
// pieces that hold data. The number type may differ between pieces, since each is converted by its
// own type.
bool VtkReader::same_arrays(const DataSet& ds, std::string& why) const {
  const Piece& p0 = array_piece(ds);
  for (const Piece& p : ds.pieces) {
    // A piece with neither points nor cells adds no values, so missing arrays do no harm there.
    if (p.npoints == 0 && p.ncells == 0) continue;
    for (int side = 0; side < 2; ++side) {
      const auto& a = side ? p.cell_data : p.point_data;
      const auto& b = side ? p0.cell_data : p0.point_data;
      bool same = a.size() == b.size();
      for (size_t k = 0; same && k < a.size(); ++k) same = a[k].name == b[k].name && a[k].ncomp == b[k].ncomp;
      if (!same) {
        why = strfmt("%s: the piece's %s arrays are not those of the first piece (%s): pieces must carry the same "
                     "arrays in the same order.",
                     p.file.c_str(), side ? "cell" : "point", p0.file.c_str());
        return false;
      }
    }
  }
  return true;
}

// Opens the files of one step and joins their pieces in the order given. That order fixes the node
// and element numbers, so it has to be the same for all steps.
bool VtkReader::open_dataset(const std::vector<std::string>& files, DataSet& ds, Model& m, std::string& why) {
  for (const std::string& f : files) {
    DataSet part;
    if (!open_one(f, part, true, why)) return false;
    std::vector<FormItem> form = {form_text("kind", part.kind), form_text("encoding", part.encoding),
                                  form_text("compressor", part.compressor)};
    if (!part.header_type.empty()) form.push_back(form_text("header_type", part.header_type));
    if (!part.version.empty()) form.push_back(form_text("version", part.version));
    // Records the files in the model's run record. For a .pvtu these are the .pvtu itself and its
    // pieces, because open_one collected both.
    for (auto& x : part.files) note_input(m.record, x->path(), "vtk", form);
    for (auto& x : part.files) ds.files.push_back(x);
    for (auto& x : part.pieces) ds.pieces.push_back(std::move(x));
    ds.kind = part.kind;
    ds.encoding = part.encoding;
  }
  return same_arrays(ds, why);
}

// Finds which of the three kinds of input the run names and checks that the files of its steps are
// there, so that a missing late step stops the run at the start. The first step's files are also
// parsed here; those of later steps are parsed by read_values.
Status VtkReader::check_files(const Fparam& fp, Model& m) {
  std::string why;
  if (!fp.field_file.empty()) {
    const std::string path = fp.in_dir + "/" + fp.field_file;
    MappedFile f;
    if (!f.open(path, why)) return fail(why);
    if (vtk_file_type(f) == "Collection") {
      std::vector<CollectionEntry> steps;
      if (!parse_pvd(f, steps, why)) return fail(why);
      // Steps count from 0, so a collection of 10 data sets allows an end_step of 9 at most. This
      // test is what makes the indexing of collection_ valid.
      if (fp.start_step < 0 || fp.end_step >= static_cast<int64_t>(steps.size()))
        return fail(strfmt("%s holds %lld data sets (steps 0 to %lld), but the run asks for steps %lld to %lld.",
                           path.c_str(), static_cast<long long>(steps.size()),
                           static_cast<long long>(steps.size()) - 1, static_cast<long long>(fp.start_step),
                           static_cast<long long>(fp.end_step)));
      note_input(m.record, path, "vtk", {form_text("kind", "pvd"), form_number("steps", double(steps.size()))});
      // Holds the steps of the whole collection, used or not, so that a step number can be the
      // index directly.
      collection_.resize(steps.size());
      for (size_t s = 0; s < steps.size(); ++s)
        for (const std::string& n : steps[s].files) collection_[s].push_back(resolve(dir_of(path), n));
      // Files outside the run's range are not looked at; a collection may have lost steps that
      // this run does not need.
      for (int64_t s = fp.start_step; s <= fp.end_step; ++s)
        for (const std::string& n : collection_[static_cast<size_t>(s)])
          if (!regular_file(n, why)) return fail(strfmt("%s names the data set of step %lld: %s", path.c_str(),
                                                        static_cast<long long>(s), why.c_str()));
    } else {
      // A single file has one state, so any longer range of steps would repeat the same values.
      if (fp.start_step != fp.end_step)
        return fail(strfmt("%s is one step, but the run asks for steps %lld to %lld (give start_step and end_step "
                           "the same number, or name a .pvd collection).",
                           path.c_str(), static_cast<long long>(fp.start_step), static_cast<long long>(fp.end_step)));
      single_ = path;
    }
  } else {
    // Without a named file each step has its own, and a gap anywhere in the range is reported
    // before work begins.
    for (int64_t s = fp.start_step; s <= fp.end_step; ++s) {
      const std::string path = step_file_name(fp, s);
      if (!regular_file(path, why)) {
        log_message(LOG_ERR, "%s\n", why.c_str());
        return fail(strfmt("the step file of step %lld can not be read: the run asks for steps %lld to %lld.",
                           static_cast<long long>(s), static_cast<long long>(fp.start_step),
                           static_cast<long long>(fp.end_step)));
      }
    }
  }
  // The geometry's files, parsed: every array's place checked against the
  // bytes that exist.
  geom_step_ = fp.start_step;
  // Has to come after single_ or collection_ is set, because files_of chooses by them.
  if (!open_dataset(files_of(fp, geom_step_), geom_, m, why)) return fail(why);
  return Status::done();
}

// Brings the cell layouts to one form, conn with the ids and start with nc + 1 positions, then
// checks and writes the cells. The three offsets are the points, cells and connections of the
// pieces before. m's arrays must already be sized; a fault can leave them partly written.
bool VtkReader::read_cells(const Piece& p, int64_t node_off, int64_t cell_off, int64_t conn_off, Model& m,
                          std::string& why) {
  const int64_t nc = p.ncells;
  ArrayView raw;
  Table<int64_t> types(nc), start(nc + 1), conn;
  if (!view_array(p.types, raw, why)) return false;
  if (!to_int64(raw.data, p.types.type, nc, types.data(), raw.swap)) {
    why = strfmt("%s holds a cell type that is no whole number.", p.types.where.c_str());
    return false;
  }
  if (p.classic_cells) {
    if (!view_array(p.cells, raw, why)) return false;
    const int64_t n = p.cells.count();
    conn.resize(n);
    if (!to_int64(raw.data, p.cells.type, n, conn.data(), raw.swap)) {
      why = strfmt("%s holds an id that is no whole number.", p.cells.where.c_str());
      return false;
    }
    // Each cell: its point count, then its ids. The ids are moved down so
    // that they follow one another as in the other forms.
    int64_t r = 0, w = 0;
    // r reads and w writes within the same array. Every cell drops its count, so w stays behind r
    // and no unread id is overwritten. The list 3 0 1 2 3 2 1 3 becomes 0 1 2 2 1 3 with starts 0,
    // 3, 6.
    for (int64_t c = 0; c < nc; ++c) {
      if (r >= n) {
        why = strfmt("%s: the list ends at cell %lld of %lld.", p.cells.where.c_str(), static_cast<long long>(c + 1),
                     static_cast<long long>(nc));
        return false;
      }
      const int64_t k = conn[r++];
      // k is compared with what is left after the count was read. The test must come before the
      // memmove, which would otherwise run past the list.
      if (k < 0 || k > n - r) {
        why = strfmt("%s: cell %lld has %lld points, more than the list holds.", p.cells.where.c_str(),
                     static_cast<long long>(c + 1), static_cast<long long>(k));
        return false;
      }
      start[c] = w;
      // Source and target can overlap, which memmove allows and memcpy does not. The factor 8 is
      // the size of an int64_t id.
      std::memmove(conn.data() + w, conn.data() + r, size_t(k) * 8);
      w += k;
      r += k;
    }
    start[nc] = w;
    conn.resize(w);
  } else {
    // Starts need one entry more than there are cells, to give the end of the last one; ends need
    // just one per cell.
    const int64_t no = p.offsets_are_starts ? nc + 1 : nc;
    ArrayRef offs = p.offsets;
    if (offs.count() != no) {
      why = strfmt("%s holds %lld offsets for %lld cells.", offs.where.c_str(), static_cast<long long>(offs.count()),
                   static_cast<long long>(nc));
      return false;
    }
    if (!view_array(offs, raw, why)) return false;
    Table<int64_t> o(no);
    if (!to_int64(raw.data, offs.type, no, o.data(), raw.swap)) {
      why = strfmt("%s holds an offset that is no whole number.", offs.where.c_str());
      return false;
    }
    if (p.offsets_are_starts) {
      for (int64_t c = 0; c <= nc; ++c) start[c] = o[c];
    } else {
      start[0] = 0;
      // The end of cell c is the start of cell c + 1: the ends 4, 8 become the starts 0, 4, 8.
      for (int64_t c = 0; c < nc; ++c) start[c + 1] = o[c];
    }
    // Ends satisfy this by construction, so the test matters for offsets given as starts. Together
    // with the rising order checked next, it puts every start between 0 and start[nc].
    if (start[0] != 0) {
      why = strfmt("%s: the first cell starts at %lld, not 0.", offs.where.c_str(), static_cast<long long>(start[0]));
      return false;
    }
    for (int64_t c = 0; c < nc; ++c)
      if (start[c + 1] < start[c]) {
        why = strfmt("%s: the offset of cell %lld (%lld) is below the one before.", offs.where.c_str(),
                     static_cast<long long>(c + 1), static_cast<long long>(start[c + 1]));
        return false;
      }
    ArrayRef ca = p.connectivity;
    // A negative count means that the parser did not know the length; the last offset supplies it,
    // and view_array then gets an array with a definite size.
    if (ca.ntuples < 0) ca.ntuples = start[nc];
    if (ca.count() != start[nc]) {
      why = strfmt("%s holds %lld ids, the offsets ask for %lld.", ca.where.c_str(), static_cast<long long>(ca.count()),
                   static_cast<long long>(start[nc]));
      return false;
    }
    if (!view_array(ca, raw, why)) return false;
    conn.resize(start[nc]);
    if (!to_int64(raw.data, ca.type, start[nc], conn.data(), raw.swap)) {
      why = strfmt("%s holds an id that is no whole number.", ca.where.c_str());
      return false;
    }
  }
  // The ids and types now have their own copies, so the decoded bytes are given back before the
  // conversion. raw.data must not be used after this.
  Bytes().swap(raw.held);
  // Every cell: its type and point count, then its ids in range; the first
  // fault is named.
  LowestIndex bad(nc);
  // Cells can be converted in parallel because each writes its own element entry and its own
  // stretch of connections, set by start[c].
  parallel_ranges(nc, 1 << 14, [&](int64_t a, int64_t z) {
    for (int64_t c = a; c < z; ++c) {
      const CellMap cm = cell_map(types[c]);
      const int64_t k = start[c + 1] - start[c];
      // The point count must match exactly. This also bounds the look-ups through cm.order, which
      // assume npts ids in the cell.
      bool ok = cm.code >= 0 && k == cm.npts;
      // Ids are local to the piece, so they are compared with its own point count before the
      // offset is added; afterwards a wrong id could land on another piece's node.
      for (int64_t j = 0; ok && j < k; ++j) ok = conn[start[c] + j] >= 0 && conn[start[c] + j] < p.npoints;
      if (!ok) {
        bad.offer(c);
        return;
      }
      m.m_elemtypes[cell_off + c] = cm.code;
      int32_t* dst = m.m_connections.data() + conn_off + start[c];
      const int64_t* src = conn.data() + start[c];
      // Output numbers start at 1 and run through the pieces. With 100 points in the pieces
      // before, local point 0 becomes 101. read_mesh keeps the total below INT32_MAX, so the cast
      // loses nothing.
      for (int j = 0; j < cm.npts; ++j)
        dst[j] = static_cast<int32_t>(src[cm.order ? cm.order[j] : j] + node_off + 1);
    }
  });
  // The threads noted just the cell's number. The faulty cell is examined again here to build the
  // message, which keeps formatting out of the loop.
  if (const int64_t c = bad.lowest(); c < nc) {
    const CellMap cm = cell_map(types[c]);
    const int64_t k = start[c + 1] - start[c];
    if (cm.code < 0)
      why = strfmt("%s: cell %lld is a %s (VTK cell type %lld), which the converter does not convert.", p.file.c_str(),
                   static_cast<long long>(c + 1), vtk_cell_name(types[c]), static_cast<long long>(types[c]));
    else if (k != cm.npts)
      why = strfmt("%s: cell %lld (VTK cell type %lld) has %lld points, its type %d.", p.file.c_str(),
                   static_cast<long long>(c + 1), static_cast<long long>(types[c]), static_cast<long long>(k), cm.npts);
    else {
      int64_t id = 0;
      for (int64_t j = 0; j < k; ++j)
        if (conn[start[c] + j] < 0 || conn[start[c] + j] >= p.npoints) id = conn[start[c] + j];
      why = strfmt("%s: cell %lld names point %lld, beyond the %lld points of its piece.", p.file.c_str(),
                   static_cast<long long>(c + 1), static_cast<long long>(id), static_cast<long long>(p.npoints));
    }
    return false;
  }
  return true;
}

// Fills the model's geometry and component tables from geom_, in steps that build on each other:
// totals, nodes, size of the connections, cells, then type counts and names. model_ is set last,
// after the arrays it leads to are complete.
Status VtkReader::read_mesh(const Fparam&, Model& m) {
  std::string why;
  DataSet& ds = geom_;
  int64_t N = 0, E = 0, L = 0;
  for (const Piece& p : ds.pieces) {
    N += p.npoints;
    E += p.ncells;
  }
  const std::string& name = ds.files[0]->path();
  if (N == 0) return fail(strfmt("%s: the grid has no points.", name.c_str()));
  if (E == 0) return fail(strfmt("%s: the grid has no cells.", name.c_str()));
  // Node and element numbers are stored as int32_t starting at 1, so the totals have to fit that
  // type.
  if (N >= INT32_MAX || E >= INT32_MAX)
    return fail(strfmt("%s: %lld points and %lld cells: the converter takes fewer than 2^31 of each.", name.c_str(),
                       static_cast<long long>(N), static_cast<long long>(E)));
  log_message(LOG_RUN, "|||| vtk input         : %s (%s, %s, compressor %s)\n", name.c_str(), ds.kind.c_str(),
              ds.encoding.c_str(), ds.compressor.c_str());
  log_message(LOG_RUN, "|||| pieces            : %10lld\n", static_cast<long long>(ds.pieces.size()));
  m.m_nnodes = N;
  m.m_nelements = E;
  if (!resize_or_log(m.m_coords, 3 * N, "coords") || !resize_or_log(m.m_ids, N, "ids")) return Status::logged();
  ArrayView raw;
  int64_t off = 0;
  for (const Piece& p : ds.pieces) {
    if (p.npoints == 0) continue;  // an empty piece (a rank with no cells) may have no arrays
    if (p.points.ncomp != 3) return fail(strfmt("%s has %lld components, not 3.", p.points.where.c_str(), static_cast<long long>(p.points.ncomp)));
    if (!view_array(p.points, raw, why)) return fail(why);
    // Converts straight into the piece's place in m_coords; off counts points, hence the factor 3.
    to_float(raw.data, p.points.type, 3 * p.npoints, m.m_coords.data() + 3 * off, raw.swap);
    off += p.npoints;
  }
  // Looks for coordinates that are not finite before the bounds are taken, since a NaN or infinity
  // there would make the extents meaningless.
  LowestIndex bad(N);
  parallel_ranges(N, 1 << 16, [&](int64_t a, int64_t z) {
    for (int64_t i = a; i < z; ++i) {
      m.m_ids[i] = static_cast<int32_t>(i + 1);
      const float* c = m.m_coords.data() + 3 * i;
      if (!std::isfinite(c[0]) || !std::isfinite(c[1]) || !std::isfinite(c[2])) bad.offer(i);
    }
  });
  if (const int64_t i = bad.lowest(); i < N) {
    const float* c = m.m_coords.data() + 3 * i;
    return fail(strfmt("%s: point %lld has the coordinates %g %g %g, which are not all finite.", name.c_str(),
                       static_cast<long long>(i + 1), double(c[0]), double(c[1]), double(c[2])));
  }
  m.set_extents(bounds_of_points(m.m_coords.data(), N));
  // Cells: every piece's connections follow the pieces before, each
  // point number moved by the points of the pieces before.
  std::vector<int64_t> conn_len(ds.pieces.size(), 0);
  // The connection count of each piece: what its offsets or list say.
  for (size_t k = 0; k < ds.pieces.size(); ++k) {
    const Piece& p = ds.pieces[k];
    if (p.ncells == 0) continue;
    // The list holds one count per cell beside the ids. Two tetrahedra take 10 entries, and 10 - 2
    // leaves 8 connections.
    if (p.classic_cells) conn_len[k] = p.cells.count() - p.ncells;
    else {
      ArrayRef offs = p.offsets;
      if (!view_array(offs, raw, why)) return fail(why);
      const int64_t no = offs.count();
      if (no < 1) continue;
      std::vector<int64_t> last(1);
      // In both layouts the last offset is the piece's total: the end of the last cell, or the
      // extra entry after the starts. A value that does not convert is stored as -1 and caught by
      // the range test below.
      to_int64(raw.data + (no - 1) * scalar_size(offs.type), offs.type, 1, last.data(), raw.swap);
      conn_len[k] = last[0];
    }
    if (conn_len[k] < 0 || conn_len[k] > INT32_MAX) return fail(strfmt("%s: %lld connections can not be.", p.file.c_str(), static_cast<long long>(conn_len[k])));
    L += conn_len[k];
  }
  // Each piece was held to INT32_MAX on its own; this limits the sum over the pieces before the
  // arrays are sized.
  if (L >= INT32_MAX * int64_t{2}) return fail(strfmt("%s: %lld connections are too many.", name.c_str(), static_cast<long long>(L)));
  if (!resize_or_log(m.m_connections, L, "connections") || !resize_or_log(m.m_elemtypes, E, "elements") ||
      !resize_or_log(m.m_elemids, E, "elements") || !assign_or_log(m.m_materials, E, int32_t{0}, "elements"))
    return Status::logged();
  int64_t noff = 0, eoff = 0, coff = 0;
  for (size_t k = 0; k < ds.pieces.size(); ++k) {
    const Piece& p = ds.pieces[k];
    // The offsets advance for pieces without cells too, since such a piece may still have points,
    // and these shift the numbers of the pieces that follow.
    if (p.ncells > 0 && !read_cells(p, noff, eoff, coff, m, why)) return fail(why);
    noff += p.npoints;
    eoff += p.ncells;
    coff += conn_len[k];
  }
  m.m_connectsize = L;
  int64_t count[kTypeTableSize] = {};
  bool mixed = false;
  // Exists because E is above 0, and its code is valid as an index because read_cells has refused
  // cells of unknown type.
  const int8_t first = m.m_elemtypes[0];
  for (int64_t e = 0; e < E; ++e) {
    m.m_elemids[e] = static_cast<int32_t>(e + 1);
    ++count[m.m_elemtypes[e]];
    mixed |= m.m_elemtypes[e] != first;
  }
  for (int t = 0; t < kTypeTableSize; ++t) m.m_types[t] += static_cast<int32_t>(count[t]);
  m.m_element_type = first;
  m.m_elemcoms = m.m_nodes_per_type[first];
  m.m_mixed_types = mixed ? 1 : 0;
  // Components: the arrays of the first piece (every piece has the same).
  const Piece& p0 = array_piece(ds);
  // A component is a whole array, a kind is one number of it. Point arrays with 1 and 3 numbers
  // and a cell array with 1 give 3 components and 4 + 1 = 5 kinds.
  m.m_nnodecomponents = static_cast<int32_t>(p0.point_data.size());
  m.m_nelemcomponents = static_cast<int32_t>(p0.cell_data.size());
  m.m_ncomponents = m.m_nnodecomponents + m.m_nelemcomponents;
  m.m_nnodekinds = m.m_nelemkinds = 0;
  for (const ArrayRef& a : p0.point_data) m.m_nnodekinds += static_cast<int32_t>(a.ncomp);
  for (const ArrayRef& a : p0.cell_data) m.m_nelemkinds += static_cast<int32_t>(a.ncomp);
  m.m_nkinds = m.m_nnodekinds + m.m_nelemkinds;
  name16 empty{};
  if (!assign_or_log(m.m_cname, m.m_ncomponents, empty, "components") ||
      !assign_or_log(m.m_cunit, m.m_ncomponents, empty, "components") ||
      !assign_or_log(m.m_veclen, m.m_ncomponents, int32_t{0}, "components") ||
      !assign_or_log(m.m_nullflag, m.m_nkinds, int32_t{0}, "components") ||
      !assign_or_log(m.m_nulldata, m.m_nkinds, 0.0f, "components"))
    return Status::logged();
  int j = 0;
  m.m_cname_whole.assign(static_cast<size_t>(m.m_ncomponents), std::string());
  // Point arrays come before cell arrays. read_values relies on this order when it looks up cell
  // arrays at m_nnodecomponents + k.
  for (const auto* list : {&p0.point_data, &p0.cell_data})
    for (const ArrayRef& a : *list) {
      // The short name takes 16 bytes at most and has no closing zero when the name is that long
      // or longer. The full name is kept in m_cname_whole.
      std::memcpy(m.m_cname[j].data(), a.name.data(), std::min<size_t>(16, a.name.size()));
      m.m_cname_whole[j] = a.name;
      m.m_veclen[j] = static_cast<int32_t>(a.ncomp);
      log_message(LOG_RUN, "||||  component       : %s (%s, %lld)\n", a.name.c_str(), scalar_name(a.type),
                  static_cast<long long>(a.ncomp));
      ++j;
    }
  log_message(LOG_RUN, "|||| m_nnodes          : %10lld\n", static_cast<long long>(N));
  log_message(LOG_RUN, "|||| m_nelements       : %10lld\n", static_cast<long long>(E));
  log_message(LOG_RUN, "|||| m_nkinds          : %10d\n", m.m_nkinds);
  nnodes_ = N;
  ncells_ = E;
  model_ = &m;
  return Status::done();
}

// Writes one step's values into m_values, which must already hold m_nkinds floats for each node.
// The geometry's step uses the data set kept since open, while any other is opened for this call
// and released at its end.
Status VtkReader::read_values(const Fparam& fp, Model& m, int64_t step) {
  std::string why;
  DataSet other;
  const DataSet* ds = &geom_;
  if (step != geom_step_) {
    if (!open_dataset(files_of(fp, step), other, m, why)) return fail(why);
    ds = &other;
  }
  const std::string& name = ds->files[0]->path();
  int64_t N = 0, E = 0;
  for (const Piece& p : ds->pieces) {
    N += p.npoints;
    E += p.ncells;
  }
  const Piece& p0 = array_piece(*ds);
  // Compares totals, not pieces, so a step may be divided into pieces differently. The sizes must
  // agree before the loops below, which use the model's numbers to place what the files hold.
  bool same = N == m.m_nnodes && E == m.m_nelements &&
              int64_t(p0.point_data.size()) == m.m_nnodecomponents && int64_t(p0.cell_data.size()) == m.m_nelemcomponents;
  for (size_t k = 0; same && k < p0.point_data.size(); ++k) same = p0.point_data[k].ncomp == m.m_veclen[k];
  for (size_t k = 0; same && k < p0.cell_data.size(); ++k)
    same = p0.cell_data[k].ncomp == m.m_veclen[m.m_nnodecomponents + k];
  if (!same)
    return fail(strfmt("%s: the mesh or the arrays of step %lld differ from those of step %lld (%lld points, %lld "
                       "cells against %lld and %lld).",
                       name.c_str(), static_cast<long long>(step), static_cast<long long>(geom_step_),
                       static_cast<long long>(N), static_cast<long long>(E),
                       static_cast<long long>(m.m_nnodes), static_cast<long long>(m.m_nelements)));
  ArrayView raw;
  Table<float> vals;
  if (step != geom_step_ && !m.m_coords.empty()) {
    // The points must be those of the geometry.
    int64_t off = 0;
    for (const Piece& p : ds->pieces) {
      if (p.npoints == 0) continue;
      if (!view_array(p.points, raw, why)) return fail(why);
      vals.resize(3 * p.npoints);
      to_float(raw.data, p.points.type, 3 * p.npoints, vals.data(), raw.swap);
      // Both sides went through the same conversion to float, so equal coordinates have equal
      // bytes. The test is strict: 0.0 and -0.0 count as different.
      if (std::memcmp(vals.data(), m.m_coords.data() + 3 * off, vals.size() * 4) != 0)
        return fail(strfmt("%s: the points of step %lld differ from those of step %lld.", p.file.c_str(),
                           static_cast<long long>(step), static_cast<long long>(geom_step_)));
      off += p.npoints;
    }
  }
  const int64_t nk = m.m_nkinds, nnk = m.m_nnodekinds, nek = m.m_nelemkinds;
  // Point arrays into their kinds of m_values.
  int64_t kind = 0;
  for (size_t j = 0; j < p0.point_data.size(); ++j) {
    const int64_t vl = p0.point_data[j].ncomp;
    int64_t off = 0;
    for (const Piece& p : ds->pieces) {
      if (p.npoints == 0) continue;
      const ArrayRef& a = p.point_data[j];
      if (!view_array(a, raw, why)) return fail(why);
      vals.resize(static_cast<size_t>(a.count()));
      to_float(raw.data, a.type, a.count(), vals.data(), raw.swap);
      float* dst = m.m_values.data();
      parallel_ranges(p.npoints, 1 << 15, [&](int64_t x, int64_t y) {
        // Values lie node by node, with the kinds of a node side by side. With nk = 5, the third
        // number of an array that starts at kind 1 goes for node 2 to index 2 * 5 + 1 + 2 = 13.
        for (int64_t i = x; i < y; ++i)
          for (int64_t c = 0; c < vl; ++c) dst[(off + i) * nk + kind + c] = vals[i * vl + c];
      });
      off += p.npoints;
    }
    // Moves on by the array's number of components, so the next array starts right after this one
    // within each node.
    kind += vl;
  }
  if (nek > 0) {
    std::vector<float> ev;
    // Cell values are gathered per element first, laid out like m_values but with nek numbers per
    // element, because m_values has room for nodes and not for elements.
    if (!resize_or_log(ev, m.m_nelements * nek, "values")) return Status::logged();
    int64_t ek = 0;
    for (size_t j = 0; j < p0.cell_data.size(); ++j) {
      const int64_t vl = p0.cell_data[j].ncomp;
      int64_t off = 0;
      for (const Piece& p : ds->pieces) {
        // Skips by cells here and by points above: a piece may have one without the other.
        if (p.ncells == 0) continue;
        const ArrayRef& a = p.cell_data[j];
        if (!view_array(a, raw, why)) return fail(why);
        vals.resize(static_cast<size_t>(a.count()));
        to_float(raw.data, a.type, a.count(), vals.data(), raw.swap);
        parallel_ranges(p.ncells, 1 << 15, [&](int64_t x, int64_t y) {
          for (int64_t i = x; i < y; ++i)
            for (int64_t c = 0; c < vl; ++c) ev[(off + i) * nek + ek + c] = vals[i * vl + c];
        });
        off += p.ncells;
      }
      ek += vl;
    }
    // Needs the complete ev, so it follows the loop over the cell arrays, and the value ranges are
    // taken after it so that they include its results.
    LUMO_TRY(ucdbin_io::average_onto_nodes(m, ev));
  }
  (void)nnk;
  // The step is passed as counted from the run's first one: step 12 of a run that starts at 10 is
  // number 2.
  ucdbin_io::value_ranges(m, step - fp.start_step);
  return Status::done();
}

Status VtkReader::read_points(int64_t first, int64_t count, float* xyz) {
  // Comparing first with nnodes_ - count avoids the overflow that first + count could have. The
  // size test catches a model whose coordinates were released or shrunk since the mesh was read.
  if (!model_ || first < 0 || count < 0 || first > nnodes_ - count ||
      static_cast<int64_t>(model_->m_coords.size()) < 3 * nnodes_)
    return Status::logged();
  // A node is three floats, 12 bytes. The copy is skipped for an empty range, where xyz may be
  // null.
  if (count > 0) std::memcpy(xyz, model_->m_coords.data() + 3 * first, size_t(count) * 12);
  return Status::done();
}

}  // namespace

std::unique_ptr<InputReader> make_vtk_reader() { return std::make_unique<VtkReader>(); }

}  // namespace lumo
