// The PLOT3D reader: reads the configuration and the grid data set when
// the run opens it, then yields the data set block by block (the driver
// converts each block in a pass of its own) with each block's coordinates
// and per-step values.
#include "filter_io_plot3d/plot3d.h"

#include <cmath>
#include <cstdio>

#include "filter_io_plot3d/filter_io_file_reader.h"
#include "filter_io_plot3d/filter_io_plot3d_dataset.h"
#include "core/filter_log.h"
#include "core/reader.h"
#include "core/part_ranges.h"
#include "core/io/value_range.h"

namespace lumo {

namespace {

const char* const kSourceRun = "filter_server/Filter/filter_io_plot3d/filter_io_plot3d.cpp";

int32_t solution_kinds(const plot3d_configuration& cfg) { return cfg.solution.file_given ? 5 : 0; }

int32_t function_kinds(const plot3d_configuration& cfg, const plot3d_dataset& ds, int32_t block) {
  if (!cfg.function.file_given || block < 0 || block >= static_cast<int32_t>(ds.function_blocks.size()))
    return 0;
  return ds.function_blocks[static_cast<size_t>(block)].nvars;
}

// Copies the arrays of one step block into m_values at kind offset first,
// and their ranges into the step's row of m_value_min/max.
void copy_step_arrays(Model& m, typed_array_list& list, int64_t nnodes, int64_t s, int32_t first) {
  const int64_t nk = m.m_nkinds;
  for (int32_t v = 0; v < list.count; ++v) {
    typed_array& a = list.items[static_cast<size_t>(v)];
    float* out = m.m_values.data() + first + v;
    ValueRange r;
    for (int64_t n = 0; n < nnodes; ++n) {
      float x = a.get_value(a, n);
      out[n * nk] = x;
      r.take(x);
    }
    // A block without nodes keeps the range [0, 0] it always had.
    m.m_value_min[static_cast<size_t>(s * nk + first + v)] = nnodes > 0 ? r.min() : 0.0f;
    m.m_value_max[static_cast<size_t>(s * nk + first + v)] = nnodes > 0 ? r.max() : 0.0f;
  }
}

// How one kind of PLOT3D file is encoded, as the configuration declares it.
std::vector<FormItem> plot3d_form(const plot3d_config& c, bool grid, const std::string& field_type) {
  static const char* const precision[4] = {"int32", "int64", "float", "double"};
  std::vector<FormItem> f;
  f.push_back(form_text("encoding", c.read_mode == 0 ? "text" : "binary"));
  f.push_back(form_text("precision", c.mode_precision >= 0 && c.mode_precision < 4 ? precision[c.mode_precision] : "unknown"));
  f.push_back(form_text("byte_order", c.mode_endian == 1 ? "big" : "little"));
  f.push_back(form_flag("record_markers", c.mode_usebytecount != 0));
  f.push_back(form_flag("block_count", c.mode_useblockcount != 0));
  if (grid) {
    f.push_back(form_flag("iblanks", c.mode_iblanks != 0));
    f.push_back(form_text("field_type", field_type));
  } else {
    f.push_back(form_number("variables", c.num_vars));
  }
  return f;
}

// The PLOT3D files the run reads, with their declared encodings.
void note_plot3d_inputs(const Fparam& fp, Model& m, const plot3d_configuration& cfg) {
  note_input(m.record, fp.in_dir + "/" + fp.plot3d_config_file, "plot3d_config");
  note_input(m.record, grid_file_name(fp, cfg.coordinate), "plot3d_grid", plot3d_form(cfg.coordinate, true, cfg.field_type));
  for (int64_t s = 0; s <= fp.end_step - fp.start_step; ++s) {
    if (cfg.solution.file_given)
      note_input(m.record, plot3d_step_file_name(fp, cfg.solution, s), "plot3d_solution",
                 plot3d_form(cfg.solution, false, cfg.field_type));
    if (cfg.function.file_given)
      note_input(m.record, plot3d_step_file_name(fp, cfg.function, s), "plot3d_function",
                 plot3d_form(cfg.function, false, cfg.field_type));
  }
}

// The data set of the run st; nullptr when there is none.
const plot3d_dataset* dataset_of(const plot3d_state* st) { return st ? st->dataset.get() : nullptr; }
plot3d_dataset* dataset_of(plot3d_state* st) { return st ? st->dataset.get() : nullptr; }

}  // namespace

void plot3d_block_dims(const plot3d_state* st, int32_t block, int64_t dims[3]) {
  dims[0] = dims[1] = dims[2] = 1;
  const plot3d_dataset* ds = dataset_of(st);
  if (!ds || block < 0 || block >= ds->nblocks) return;
  const coordinate_block& b = ds->grid_blocks[static_cast<size_t>(block)];
  dims[0] = b.i;
  dims[1] = b.j;
  dims[2] = b.k;
}

int32_t plot3d_block_nkinds(const plot3d_state* st, int32_t block) {
  const plot3d_dataset* ds = dataset_of(st);
  if (!ds) return 0;
  return solution_kinds(st->config) + function_kinds(st->config, *ds, block);
}

void plot3d_dataset_extents(const plot3d_state* st, float min[3], float max[3]) {
  const plot3d_dataset* ds = dataset_of(st);
  if (!ds) {
    for (int a = 0; a < 3; ++a) min[a] = max[a] = 0.0f;
    return;
  }
  min[0] = ds->min_x;
  min[1] = ds->min_y;
  min[2] = ds->min_z;
  max[0] = ds->max_x;
  max[1] = ds->max_y;
  max[2] = ds->max_z;
}

std::string plot3d_coordinate_field_type(const plot3d_state* st) {
  return st ? st->config.field_type : plot3d_configuration().field_type;
}

lumo::Status plot3d_read_block_coords(plot3d_state* st, Model& m) {
  std::printf("c");
  std::fflush(stdout);
  plot3d_dataset* ds = dataset_of(st);
  if (!ds || m.m_block < 0 || m.m_block >= ds->nblocks) {
    log_message(LOG_ERR, "PLOT3D block %d is not in the data set.\n", static_cast<int>(m.m_block));
    return lumo::Status::logged();
  }
  coordinate_block& b = ds->grid_blocks[static_cast<size_t>(m.m_block)];
  if (static_cast<int64_t>(m.m_coords.size()) != 3 * b.npoints) {
    log_message(LOG_ERR, "PLOT3D block %d has %lld nodes, the coordinate table %lld.\n", static_cast<int>(m.m_block),
                static_cast<long long>(b.npoints), static_cast<long long>(m.m_coords.size() / 3));
    return lumo::Status::logged();
  }
  float* out = m.m_coords.data();
  for (int c = 0; c < 3; ++c) {
    typed_array& a = b.arrays.items[static_cast<size_t>(c)];
    for (int64_t n = 0; n < b.npoints; ++n) out[3 * n + c] = a.get_value(a, n);
  }
  plot3d_dataset_extents(st, m.m_min, m.m_max);
  std::printf("..");
  std::fflush(stdout);
  return lumo::Status::done();
}

plot3d_status plot3d_getBlockValuesForTstep(const Fparam& fp, plot3d_state* st, Model& m, int64_t step) {
  // Tables that do not fit the block end the run as a failed step read.
  const plot3d_status tables_wrong = plot3d_abort("Failed to read step data", 209, kSourceRun);
  plot3d_dataset* ds = dataset_of(st);
  const int64_t s = step - fp.start_step;
  const int32_t b = m.m_block;
  if (!ds || b < 0 || b >= ds->nblocks || s < 0 || s >= ds->nsteps) {
    log_message(LOG_ERR, "PLOT3D block %d, step %lld is not in the data set.\n", static_cast<int>(b),
                static_cast<long long>(step));
    return tables_wrong;
  }
  const int64_t nnodes = ds->grid_blocks[static_cast<size_t>(b)].npoints;
  const plot3d_configuration& cfg = st->config;
  const int32_t nsol = solution_kinds(cfg);
  const int32_t nfunc = function_kinds(cfg, *ds, b);
  if (m.m_nkinds != nsol + nfunc || static_cast<int64_t>(m.m_values.size()) < nnodes * m.m_nkinds ||
      static_cast<int64_t>(m.m_value_min.size()) < (s + 1) * m.m_nkinds ||
      static_cast<int64_t>(m.m_value_max.size()) < (s + 1) * m.m_nkinds) {
    log_message(LOG_ERR, "PLOT3D block %d: the value tables do not hold %d kinds of %lld nodes.\n",
                static_cast<int>(b), nsol + nfunc, static_cast<long long>(nnodes));
    return tables_wrong;
  }

  if (cfg.function.file_given) {
    function_block& fb = ds->function_blocks[static_cast<size_t>(b)];
    file_reader r;
    PLOT3D_TRY(open_function_step_file(fp, cfg, s, r));
    PLOT3D_TRY(position_step_block(*ds, r, P3D_FUNCTION_FILE, s, b));
    log_message(LOG_RUN, "#### Read function block  %i step %i  into m_values[]\n", static_cast<int>(b),
                static_cast<int>(s));
    PLOT3D_TRY(read_function_block(fb, r));
    note_step_block_end(*ds, r, P3D_FUNCTION_FILE, s, b);
    copy_step_arrays(m, fb.arrays, nnodes, s, nsol);
    release_arrays(fb.arrays);
    fb.loaded = 0;
    close_data_file(r);
  }
  if (cfg.solution.file_given) {
    solution_block& sb = ds->solution_blocks[static_cast<size_t>(b)];
    file_reader r;
    PLOT3D_TRY(open_solution_step_file(fp, cfg, s, r));
    PLOT3D_TRY(position_step_block(*ds, r, P3D_SOLUTION_FILE, s, b));
    PLOT3D_TRY(read_solution_block(sb, r));
    note_step_block_end(*ds, r, P3D_SOLUTION_FILE, s, b);
    copy_step_arrays(m, sb.arrays, nnodes, s, 0);
    release_arrays(sb.arrays);
    sb.loaded = 0;
    close_data_file(r);
  }
  return plot3d_ok();
}

namespace {

// Ends the run on a failed reading step: with its fatal-abort line, or, for
// a refusal whose line is already in the error log, with status 1.
int end_on(const plot3d_status& st) {
  if (st.message) fatal_abort(st.message, st.line, st.file);
  return 1;
}

// What comes before the blocks: the configuration, the grid, and the
// checks of what the run can write. 0, or 1 after the error line.
int prepare_blocks(const Fparam& fp, Model& m, plot3d_state& st) {
  if (const plot3d_status rs = read_plot3d_config(fp, st.config); !rs.ok()) return end_on(rs);
  const plot3d_configuration& cfg = st.config;
  if (cfg.solution.file_given && cfg.solution.num_vars != 5) {
    log_message(LOG_ERR, "PLOT3D solution num_vars %d is not supported: a solution block holds 5 variables.\n",
                static_cast<int>(cfg.solution.num_vars));
    return 1;
  }

  int64_t nvol = 1;
  for (int64_t k = 0; k < fp.n_layer; ++k) nvol *= 8;
  m.m_nvolumes = static_cast<int32_t>(nvol);

  std::printf("Reading Grid Coordinates\n");
  std::fflush(stdout);
  if (const plot3d_status rs = read_grid_dataset(fp, st); !rs.ok()) return end_on(rs);
  std::fflush(stdout);
  m.m_nblocks = st.dataset->nblocks;

  // Layouts 1 and 2 truncate their files for every block: a multi-block
  // data set would keep only its last block.
  if ((fp.file_type == OutputLayout::packed || fp.file_type == OutputLayout::combined) && m.m_nblocks >= 2) {
    log_message(LOG_ERR,
                "PLOT3D data set of %d blocks can not be written in file_type %d: multi-block input needs file_type 0.\n",
                static_cast<int>(m.m_nblocks), static_cast<int>(fp.file_type));
    return 1;
  }
  return 0;
}

// A PLOT3D data set (configuration, grid file, solution and function files
// per step) as a reader of blocks: each block is a 3-D grid of its own,
// converted in a pass of its own and appended to the one output set.
class Plot3dReader final : public InputReader {
 public:
  Plot3dReader() {
    shape_.structured = true;
    shape_.multi_block = true;
  }
  lumo::Status open(const Fparam& fp, Model& m) override {
    std::printf("Initializing\n");
    std::fflush(stdout);
    return prepare_blocks(fp, m, st_);
  }
  void describe(const Fparam& fp, Model& m) override { note_plot3d_inputs(fp, m, st_.config); }
  int32_t block_count() const override { return st_.dataset ? st_.dataset->nblocks : 0; }
  // Block m.m_block: a 3-D grid whose dimensions and kinds come from the
  // data set.
  lumo::Status read_geometry(const Fparam&, Model& m) override {
    StructGrid& g = m.grid;
    m.m_elemcoms = 8;
    m.m_element_type = ELEM_HEXA;
    g.ndim = 3;
    g.nspace = 1;
    int64_t dims[3];
    plot3d_block_dims(&st_, m.m_block, dims);
    g.dim1 = dims[0];
    g.dim2 = dims[1];
    g.dim3 = dims[2];
    m.m_nnodes = g.dim1 * g.dim2 * g.dim3;
    m.m_nelements = (g.dim1 - 1) * (g.dim2 - 1) * (g.dim3 - 1);
    m.m_connectsize = 8 * m.m_nelements;
    int32_t kinds = plot3d_block_nkinds(&st_, m.m_block);
    m.m_desctype = 1;
    m.m_datatype = 1;
    g.veclen = kinds;
    m.m_ncomponents = kinds;
    m.m_nkinds = kinds;
    float dmin[3], dmax[3];
    plot3d_dataset_extents(&st_, dmin, dmax);
    if (plot3d_coordinate_field_type(&st_).find("irregular") != std::string::npos) {
      g.field = "irregular";
      m.m_min[0] = m.m_min[1] = m.m_min[2] = 0.0f;
      m.m_max[0] = static_cast<float>(g.dim1 - 1);
      m.m_max[1] = static_cast<float>(g.dim2 - 1);
      m.m_max[2] = static_cast<float>(g.dim3 - 1);
    } else {
      for (int a = 0; a < 3; ++a) {
        m.m_min[a] = dmin[a];
        m.m_max[a] = dmax[a];
      }
    }
    for (int a = 0; a < 3; ++a) {
      g.min_ext[a] = dmin[a];
      g.max_ext[a] = dmax[a];
    }
    return lumo::Status::done();
  }
  lumo::Status read_coordinates(const Fparam&, Model& m) override {
    log_message(LOG_RUN, "|||| read geom data start.\n");
    const lumo::Status rc = plot3d_read_block_coords(&st_, m);
    log_message(LOG_RUN, "|||| read geom data end.\n");
    if (rc != 0) {
      log_message(LOG_ERR, "can not read struct grid.).\n");
      return lumo::Status::logged();
    }
    return lumo::Status::done();
  }
  // A reading error ends the process with the fatal-abort line its status
  // names; a refusal has logged its line and stops.
  lumo::Status read_step(const Fparam& fp, Model& m, int64_t s) override {
    log_message(LOG_RUN, "## plot3d_getBlockValuesForTstep for block: %06d, step:%06d\n", m.m_block,
                static_cast<int>(s));
    std::printf("v");
    std::fflush(stdout);
    plot3d_dataset_extents(&st_, m.m_min, m.m_max);
    const plot3d_status st = plot3d_getBlockValuesForTstep(fp, &st_, m, s);
    if (!st.ok()) {
      if (!st.message) return lumo::Status::logged();
      abort_ = lumo::AbortLine{st.message, st.line, st.file};
      return lumo::Status::abort(abort_);
    }
    std::printf("..");
    std::fflush(stdout);
    return lumo::Status::done();
  }
  void close(Model&) override { plot3d_dataset_reset(st_); }

  // Parts, each from the configuration and the grid file's header read on
  // their own (without open, and without a run-log line).
  lumo::Status read_counts(const Fparam& fp, InputCounts& c) override {
    Grid g;
    LUMO_TRY(grid_header(fp, g));
    c = InputCounts();
    c.types = InputCounts::Types::one;
    for (const coordinate_block& b : g.ds.grid_blocks) {
      c.nodes += b.npoints;
      c.elements += cells_of(b);
    }
    return lumo::Status::done();
  }
  lumo::Status read_block_counts(const Fparam& fp, int32_t block, InputCounts& c) override {
    Grid g;
    LUMO_TRY(grid_header(fp, g));
    LUMO_TRY(check_part("blocks", block, 1, g.ds.nblocks, g.r.path));
    const coordinate_block& b = g.ds.grid_blocks[static_cast<size_t>(block)];
    c = InputCounts();
    c.types = InputCounts::Types::one;
    c.nodes = b.npoints;
    c.elements = cells_of(b);
    return lumo::Status::done();
  }
  // A binary grid file: after the header, per block one record of all x,
  // all y, all z (and the iblanks), each in the file's real type.
  lumo::Status read_block_nodes(const Fparam& fp, int32_t block, NodeRange nr, std::vector<float>& xyz,
                                std::vector<int32_t>* ids) override {
    LUMO_TRY(read_block_node_ranges(fp, block, {nr}, xyz, false));
    if (ids) {
      if (!try_resize(*ids, nr.count)) {
        log_message(LOG_ERR, "can not allocate memory(ids).\n");
        return lumo::Status::logged();
      }
      for (int64_t n = 0; n < nr.count; ++n) (*ids)[static_cast<size_t>(n)] = static_cast<int32_t>(nr.first + n + 1);
    }
    return lumo::Status::done();
  }
  // A data set of one block is read in parts as a grid is: its nodes by
  // runs of ranges, a step's values by the same runs.
  lumo::Status read_node_ranges(const Fparam& fp, const std::vector<NodeRange>& ranges,
                                std::vector<float>& xyz) override {
    return read_block_node_ranges(fp, 0, ranges, xyz, true);
  }
  lumo::Status read_step_nodes(const Fparam& fp, int64_t step, const std::vector<NodeRange>& ranges,
                               std::vector<float>& values) override {
    Grid g;
    LUMO_TRY(grid_header(fp, g));
    if (g.ds.nblocks != 1) return lumo::Status::carry(kNoParts);
    return read_block_step_nodes(fp, 0, step, ranges, values);
  }
  // The nodes of several ranges of block b, one after the other: the
  // configuration and the grid file's header read once, one seek per
  // coordinate and range. only_block: the data set must be of one block.
  lumo::Status read_block_node_ranges(const Fparam& fp, int32_t block, const std::vector<NodeRange>& ranges,
                                      std::vector<float>& xyz, bool only_block) {
    Grid g;
    LUMO_TRY(grid_header(fp, g));
    file_reader& r = g.r;
    if (only_block && g.ds.nblocks != 1) return lumo::Status::carry(kNoParts);
    LUMO_TRY(check_part("blocks", block, 1, g.ds.nblocks, r.path));
    const coordinate_block& b = g.ds.grid_blocks[static_cast<size_t>(block)];
    int64_t total = 0;
    for (const NodeRange& nr : ranges) {
      LUMO_TRY(check_part("nodes", nr.first, nr.count, b.npoints, r.path));
      total += nr.count;
    }
    if (r.mode == 0) return lumo::Status::carry(kNoParts);
    const int64_t s = p3d_type_size(r.type), frame = r.use_bytecount ? 4 : 0;
    int64_t at = reader_tell(r);
    for (int32_t c = 0; c < block; ++c) {
      const int64_t np = g.ds.grid_blocks[static_cast<size_t>(c)].npoints;
      at += 2 * frame + 3 * np * s + (g.ds.iblanks == 1 ? 4 * np : 0);
    }
    at += frame;
    if (!try_resize(xyz, 3 * total)) {
      log_message(LOG_ERR, "can not allocate memory(coordinates).\n");
      return lumo::Status::logged();
    }
    int64_t out = 0;
    typed_array_list list;
    for (const NodeRange& nr : ranges) {
      setup_array_list(list, nr.count);
      typed_array* a = add_array(list, r.type);
      if (!a) {
        log_message(LOG_ERR, "can not allocate memory(coordinates).\n");
        return lumo::Status::logged();
      }
      for (int c = 0; c < 3; ++c) {
        if (!reader_seek(r, at + (c * b.npoints + nr.first) * s) || filter_io_readBuffer(r, a->data(), nr.count, r.type).failed())
          return lumo::Status::logged();
        for (int64_t n = 0; n < nr.count; ++n) {
          const float x = a->get_value(*a, n);
          // As the whole read: coordinates are finite numbers.
          if (!std::isfinite(x)) {
            log_message(LOG_ERR, "PLOT3D file %s: node %lld of block %d has the coordinate %s = %s: coordinates must be "
                        "finite numbers.\n", r.path.c_str(), static_cast<long long>(nr.first + n + 1), block,
                        c == 0 ? "x" : c == 1 ? "y" : "z", std::isnan(x) ? "nan" : x > 0 ? "inf" : "-inf");
            return lumo::Status::logged();
          }
          xyz[static_cast<size_t>(3 * (out + n) + c)] = x;
        }
      }
      out += nr.count;
    }
    return lumo::Status::done();
  }

  // Solution kinds first, then the block's function variables, per node;
  // each variable of a block is one array of all its nodes in the step's
  // file, at the offsets the step files' headers give.
  lumo::Status read_block_step_nodes(const Fparam& fp, int32_t block, int64_t step, const std::vector<NodeRange>& ranges,
                                     std::vector<float>& values) override {
    Grid g;
    LUMO_TRY(grid_header(fp, g));
    LUMO_TRY(check_part("blocks", block, 1, g.ds.nblocks, g.r.path));
    const int64_t np = g.ds.grid_blocks[static_cast<size_t>(block)].npoints;
    int64_t total = 0;
    for (const NodeRange& nr : ranges) {
      LUMO_TRY(check_part("nodes", nr.first, nr.count, np, g.r.path));
      total += nr.count;
    }
    g.ds.nsteps = static_cast<int32_t>(fp.end_step - fp.start_step + 1);
    const int64_t s = step - fp.start_step;
    if (s < 0 || s >= g.ds.nsteps) {
      log_message(LOG_ERR, "PLOT3D block %d, step %lld is not in the data set.\n", static_cast<int>(block),
                  static_cast<long long>(step));
      return lumo::Status::logged();
    }
    const plot3d_configuration& cfg = g.cfg;
    if ((cfg.solution.file_given && cfg.solution.read_mode == 0) || (cfg.function.file_given && cfg.function.read_mode == 0))
      return lumo::Status::carry(kNoParts);
    if (cfg.solution.file_given && !read_solution_header(fp, g.ds).ok()) return lumo::Status::logged();
    if (cfg.function.file_given && !read_function_header(fp, g.ds).ok()) return lumo::Status::logged();
    const int64_t nsol = cfg.solution.file_given ? 5 : 0;
    const int64_t nfunc = cfg.function.file_given ? g.ds.function_blocks[static_cast<size_t>(block)].nvars : 0;
    const int64_t nk = nsol + nfunc;
    if (!try_resize(values, total * nk)) {
      log_message(LOG_ERR, "can not allocate memory(values).\n");
      return lumo::Status::logged();
    }
    for (const bool function : {false, true}) {
      const plot3d_config& c = function ? cfg.function : cfg.solution;
      if (!c.file_given) continue;
      file_reader r;
      const plot3d_status opened =
          function ? open_function_step_file(fp, cfg, s, r) : open_solution_step_file(fp, cfg, s, r);
      if (!opened.ok()) return lumo::Status::logged();
      const int64_t sz = p3d_type_size(r.type), m = r.use_bytecount ? 4 : 0;
      // A solution block: a header record of 4 reals, then the record of
      // the five variables; a function block: the record of its variables.
      const int64_t at = function ? g.ds.function_offsets[static_cast<size_t>(block)] + m
                                  : g.ds.solution_offsets[static_cast<size_t>(block)] + 3 * m + 4 * sz;
      const int64_t vars = function ? nfunc : nsol, first_kind = function ? nsol : 0;
      typed_array_list list;
      for (int64_t v = 0; v < vars; ++v) {
        int64_t out = 0;
        for (const NodeRange& nr : ranges) {
          setup_array_list(list, nr.count);
          typed_array* a = add_array(list, r.type);
          if (!a) {
            log_message(LOG_ERR, "can not allocate memory(values).\n");
            return lumo::Status::logged();
          }
          if (!reader_seek(r, at + (v * np + nr.first) * sz) || filter_io_readBuffer(r, a->data(), nr.count, r.type).failed())
            return lumo::Status::logged();
          for (int64_t n = 0; n < nr.count; ++n)
            values[static_cast<size_t>((out + n) * nk + first_kind + v)] = a->get_value(*a, n);
          out += nr.count;
        }
      }
      close_data_file(r);
    }
    return lumo::Status::done();
  }

 private:
  struct Grid {
    plot3d_configuration cfg;
    plot3d_dataset ds;
    file_reader r;
  };
  static int64_t cells_of(const coordinate_block& b) {
    return (int64_t{b.i} - 1) * (int64_t{b.j} - 1) * (int64_t{b.k} - 1);
  }
  // The configuration and the grid file's header; a failure has written its
  // error-log lines (the fatal-abort line is the run's, not a part's).
  static lumo::Status grid_header(const Fparam& fp, Grid& g) {
    if (!read_plot3d_config(fp, g.cfg, true).ok()) return lumo::Status::logged();
    if (!g.cfg.coordinate.file_given) {
      log_message(LOG_ERR, "the PLOT3D configuration %s/%s names no grid file.\n", fp.in_dir.c_str(),
                  fp.plot3d_config_file.c_str());
      return lumo::Status::logged();
    }
    g.ds.config = &g.cfg;
    return read_grid_header(fp, g.cfg, g.r, g.ds).ok() ? lumo::Status::done() : lumo::Status::logged();
  }

  plot3d_state st_;
  lumo::AbortLine abort_{};
};

}  // namespace

std::unique_ptr<InputReader> make_plot3d_reader() { return std::make_unique<Plot3dReader>(); }

}  // namespace lumo
