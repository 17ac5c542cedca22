// The conversion driver: the pass loop and the geometry stage.
#include "driver/filter_convert.h"

#include <algorithm>
#include <cstdio>

#include "division/division.h"
#include "driver/driver_stages.h"
#include "core/element_types.h"
#include "core/filter_log.h"
#include "core/reader.h"
#include "driver/input_kind.h"
#include "core/io/strfmt.h"
#include "driver/set_records.h"
#include "driver/split_types.h"
#include "output/output.h"
#include "driver/output_set.h"
#include "core/ranks/ranks.h"
#include "driver/run_report.h"

namespace lumo {

void log_stop(const char* msg) { log_message(LOG_ERR, "%s", msg); }

Status stop_with(const char* msg) {
  log_stop(msg);
  return Status::logged();
}

namespace {

// The old summaries of the set go just before the first output write; only
// the process that holds the set (rank 0) has them to remove.
int clear_output_set(Model& m) {
  return m.report && m.report->output_set ? output_set_clear(*m.report->output_set) : 0;
}

// A depth above this many sub-volumes per element (and above
// kDepthFloor sub-volumes) leaves almost every sub-volume empty: it can only
// be a mistake, and it can fill the file system with empty files.
constexpr int64_t kVolumesPerElement = 64;
constexpr int64_t kDepthFloor = 4096;  // 8^4: any depth up to 4 is accepted

// The depth the element_average rule gives for elements and average.
int64_t depth_for_average(int64_t elements, int64_t average) {
  int64_t div = 1;
  for (int k = 0; k <= 8; ++k, div *= 8)
    if (elements / div <= average) return k;
  return 8;
}

Status structured_setup(const Fparam& fp, Model& m, InputReader& in) {
  const StructGrid& g = m.grid;
  m.m_element_type = g.ndim == 2 ? ELEM_QUAD : ELEM_HEXA;
  if (!assign_or_log(m.m_coords, 3 * m.m_nnodes, 0.0f, "coords")) return Status::logged();
  if ((m.run.nodesearch || fp.avsucd) && !resize_or_log(m.m_ids, m.m_nnodes, "ids")) return Status::logged();
  if (!resize_or_log(m.m_cell_base, m.m_nelements, "connections")) return Status::logged();
  if (fp.avsucd) {
    if (!resize_or_log(m.m_elemids, m.m_nelements, "elements") ||
        !resize_or_log(m.m_materials, m.m_nelements, "elements") ||
        !resize_or_log(m.m_elemtypes, m.m_nelements, "elements"))
      return Status::logged();
  }
  name16 blank;
  blank.fill(' ');
  if (!assign_or_log(m.m_cname, m.m_ncomponents, blank, "nulldatas") ||
      !assign_or_log(m.m_cunit, m.m_ncomponents, blank, "nulldatas") ||
      !assign_or_log(m.m_veclen, m.m_ncomponents, int32_t{0}, "nulldatas") ||
      !assign_or_log(m.m_nullflag, m.m_nkinds, int32_t{0}, "nulldatas") ||
      !assign_or_log(m.m_nulldata, m.m_nkinds, 0.0f, "nulldatas"))
    return Status::logged();
  if (!m.m_veclen.empty()) m.m_veclen[0] = 1;
  if (set_etc(fp, m) != 0) return stop_with("set_etc error.\n");
  if (g.ndim == 3 && g.field.find("irregular") != std::string::npos) {
    // Divide in index space; the real coordinates are read after the division.
    m.m_min[0] = m.m_min[1] = m.m_min[2] = 0.0f;
    m.m_max[0] = static_cast<float>(g.dim1 - 1);
    m.m_max[1] = static_cast<float>(g.dim2 - 1);
    m.m_max[2] = static_cast<float>(g.dim3 - 1);
    for (int64_t k = 0; k < g.dim3; ++k)
      for (int64_t j = 0; j < g.dim2; ++j)
        for (int64_t i = 0; i < g.dim1; ++i) {
          size_t n = static_cast<size_t>(i + g.dim1 * (j + g.dim2 * k));
          m.m_coords[3 * n] = static_cast<float>(i);
          m.m_coords[3 * n + 1] = static_cast<float>(j);
          m.m_coords[3 * n + 2] = static_cast<float>(k);
        }
  } else {
    if (in.read_coordinates(fp, m).failed()) return Status::logged();
    for (int a = 0; a < 3; ++a) {
      m.m_min[a] = g.min_ext[a];
      m.m_max[a] = g.max_ext[a];
    }
  }
  return Status::done();
}

Status packed_groups(Model& m) {
  int64_t& out_num = m.run.out_num;
  if (out_num == 0) out_num = m.m_nvolumes;
  if (out_num < 0 || !try_assign(m.m_vol_first, out_num, int32_t{0}) ||
      !try_assign(m.m_vol_last, out_num, int32_t{0}) || !try_assign(m.m_vol_num, out_num, int32_t{0}))
    return stop_with("can not allocate memory(m_vol_num).\n");
  const int64_t groups = out_num;
  // Round-robin dealing gives the first (nvolumes mod groups) groups one more.
  for (int64_t g = 0; g < groups; ++g)
    m.m_vol_num[static_cast<size_t>(g)] =
        static_cast<int32_t>(m.m_nvolumes / groups + (g < m.m_nvolumes % groups ? 1 : 0));
  for (int64_t g = 0; g < groups; ++g) {
    size_t u = static_cast<size_t>(g);
    if (g == 0) {
      m.m_vol_first[0] = 0;
      m.m_vol_last[0] = m.m_vol_num[0] - 1;
    } else {
      m.m_vol_first[u] = m.m_vol_last[u - 1] + 1;
      m.m_vol_last[u] = m.m_vol_last[u - 1] + m.m_vol_num[u];
    }
  }
  free_table(m.m_vol_num);
  return Status::done();
}

}  // namespace

Status geometry_stage(const Fparam& fp, Model& m, PassState& ps) {
  InputReader& in = pass_reader(fp, m, ps);
  progress_stage(m, "reading geometry");
  bool divided = false;
  LUMO_TRY(lumo::read_divided_geometry(fp, m, in, ps.divided, divided));
  if (!divided && in.read_geometry(fp, m).failed()) return Status::logged();
  // A reader found several element types in a pass that converts one: the
  // object files of such a pass would name one cell type over connections
  // of several. The mesh goes to the per-type split instead.
  if (m.shape.splits_types && m.m_multi_element == 0 && m.m_mixed_types != 0) {
    ps.mesh_mixes_types = true;
    return Status::done();
  }

  if (fp.n_layer_given == 0 && fp.elem_ave >= 1) {
    int64_t div = 1;
    for (int k = 0; k <= 8; ++k, div *= 8) {
      if (m.m_nelements / div <= fp.elem_ave) {
        m.run.n_layer = k;
        break;
      }
    }
  }
  int64_t nvol = 1;
  for (int64_t k = 0; k < m.run.n_layer; ++k) nvol *= 8;
  // A per-type pass divides the box of its type with the depth given for
  // the whole mesh: the bound looks at the mesh.
  const int64_t elements = std::max<int64_t>(ps.mesh_elements > 0 ? ps.mesh_elements : m.m_nelements, 1);
  if (nvol > kDepthFloor && nvol > kVolumesPerElement * elements && !fp.force_depth) {
    const int64_t average = fp.elem_ave >= 1 ? fp.elem_ave : 1;
    log_message(LOG_ERR,
                "n_layer %lld gives %lld sub-volumes for %lld elements (more than %lld per element, %lld files): "
                "refused; element_average=%lld would choose n_layer %lld, and --force-depth converts at this "
                "depth anyway.\n",
                static_cast<long long>(m.run.n_layer), static_cast<long long>(nvol),
                static_cast<long long>(elements), static_cast<long long>(kVolumesPerElement),
                static_cast<long long>(output_file_count(fp, nvol)), static_cast<long long>(average),
                static_cast<long long>(depth_for_average(elements, average)));
    return Status::logged();
  }
  m.m_nvolumes = static_cast<int32_t>(nvol);
  m.m_nsteps = static_cast<int32_t>(fp.end_step - fp.start_step + 1);
  if (m.report && nvol > 64 * m.m_nelements)
    stderr_line("%lld sub-volumes (n_layer %lld) for %lld elements: most of them stay empty; the pass will write "
                "%lld files",
                static_cast<long long>(nvol), static_cast<long long>(m.run.n_layer),
                static_cast<long long>(m.m_nelements), static_cast<long long>(output_file_count(fp, nvol)));

  log_message(LOG_RUN, "#### m_nsteps         = %d, m_nvolumes  = %d\n", m.m_nsteps, m.m_nvolumes);
  log_message(LOG_RUN, "#### m_ncomponents    = %d, m_nkinds    = %d\n", m.m_ncomponents, m.m_nkinds);
  log_message(LOG_RUN, "#### m_nnodecomponents= %d, m_nnodekinds= %d\n", m.m_nnodecomponents, m.m_nnodekinds);
  log_message(LOG_RUN, "#### m_nelemcomponents= %d, m_nelemkinds= %d\n", m.m_nelemcomponents, m.m_nelemkinds);

  if (ps.first_pass) {
    if (!m.shape.structured && m.run.nodesearch) {
      if (connect_sort(m) != 0) return stop_with("connect_osrt error.\n");
      m.run.nodesearch = 0;
    }
    ps.first_pass = false;
  }

  if (m.shape.structured && structured_setup(fp, m, in) != 0) return Status::logged();

  log_message(LOG_RUN, "  total number of grids       : %10d\n", static_cast<int>(m.m_nnodes));
  log_message(LOG_RUN, "  total number of elements    : %10d\n", static_cast<int>(m.m_nelements));
  log_message(LOG_RUN, "  total number of sub-volumes : %10d\n", m.m_nvolumes);
  log_message(LOG_RUN, "  total number of steps       : %10d\n", m.m_nsteps);
  log_message(LOG_RUN, "  min.x                       : %f\n", m.m_min[0]);
  log_message(LOG_RUN, "  min.y                       : %f\n", m.m_min[1]);
  log_message(LOG_RUN, "  min.z                       : %f\n", m.m_min[2]);
  log_message(LOG_RUN, "  max.x                       : %f\n", m.m_max[0]);
  log_message(LOG_RUN, "  max.y                       : %f\n", m.m_max[1]);
  log_message(LOG_RUN, "  max.z                       : %f\n", m.m_max[2]);

  if (create_tree_struct(m, m.run.n_layer, m.m_min, m.m_max) != 0) return stop_with("create_tree_struct error.\n");

  if (fp.file_type == OutputLayout::packed && packed_groups(m) != 0) return Status::logged();
  // A divided volume: from here on this rank holds the mesh of its own
  // sub-volumes.
  if (m.vol.on) LUMO_TRY(lumo::gather_own_mesh(fp, m, ps.divided));

  if (!assign_or_log(m.m_node_leaf, m.m_nnodes, int32_t{0}, "m_octree") ||
      !assign_or_log(m.m_octree, m.m_nelements, int32_t{0}, "m_octree"))
    return Status::logged();
  if (!assign_or_log(m.m_elems_per_subvolume, m.m_nvolumes, int32_t{0}, "m_octree")) return Status::logged();

  progress_stage(m, "dividing");
  if (m.shape.structured) {
    if (distribution_structure(fp, m) != 0) return stop_with("distribution_structure error.\n");
  } else {
    if (distribution_unstructure(fp, m) != 0) return stop_with("distribution_unstructure error.\n");
  }
  free_table(m.m_node_leaf);
  // Only a mixed-type pass sorts its elements by sub-volume again (from
  // m_octree) when it writes them; every other pass is done with it.
  if (!m.m_mixed_types) free_table(m.m_octree);
  // Nothing after the reading of a UCD binary mesh looks at the materials.
  if (m.shape.step_files) free_table(m.m_materials);
  int64_t total_elems = 0;
  for (int32_t e : m.m_elems_per_subvolume) total_elems += e;

  // An irregular grid was divided in index space; its real coordinates
  // arrive now. Every other grid read its coordinates during the setup.
  if (m.shape.structured && m.grid.ndim == 3 && m.grid.field.find("irregular") != std::string::npos) {
    if (in.read_coordinates(fp, m).failed()) return Status::logged();
  }

  if (!assign_or_log(m.m_conns_per_subvolume, m.m_nvolumes, int32_t{0}, "m_nodes_per_subvolume") ||
      !assign_or_log(m.m_nodes_per_subvolume, m.m_nvolumes, int32_t{0}, "m_nodes_per_subvolume"))
    return Status::logged();
  m.prov_len_e = total_elems;
  // A structured grid always keeps its cell lists: its writers read them.
  if ((m.m_mixed_types == 0 || m.shape.structured) &&
      !resize_or_log(m.m_subvolume_elems, total_elems, "m_subvolume_trans"))
    return Status::logged();

  progress_stage(m, "dividing", m.m_nvolumes, ProgressCount::done, "sub-volumes");
  LogBatch batch;
  log_message(LOG_RUN, "|||| set sub-volume informations start.\n");
  int64_t node_total = 0, elem_total = 0;
  if (count_subvolumes(fp, m, node_total, elem_total) != 0) return stop_with("count_in_subvolume error.\n");
  if (m.vol.on && !par_all_ok(lumo::sum_division_counts(m, node_total, elem_total).ok())) return Status::logged();
  progress_done(m, m.m_nvolumes);
  log_message(LOG_RUN, "     rank_nodes  : %d, rank_elems  : %d\n", static_cast<int>(node_total),
              static_cast<int>(elem_total));
  log_message(LOG_RUN, "|||| set sub-volume informations end.\n");

  free_table(m.subvolume_elem_lists);
  return Status::done();
}

namespace {

// The name of a type code on standard error and in the run log: the name
// the manifest gives it (the element-type table).
const char* type_name(int code) {
  if (code >= 0 && code < lumo::kElementTypeCount) return lumo::element_type_name(code);
  return code == kTypeTableSize - 1 ? "type 15" : "unknown type";
}

// Said once, in the run log and on standard error, when a mesh converted
// without multi_element_type turns out to mix element types.
void announce_per_type_run(const Fparam& fp, const Model& m) {
  std::string names, sets;
  for (int t = 0; t < kTypeTableSize; ++t) {
    if (m.m_types[t] == 0) continue;
    names += std::string(names.empty() ? "" : ", ") + type_name(t);
    sets += (sets.empty() ? "" : ", ") + strfmt("%02d-%s.svx", t, fp.out_prefix.c_str());
  }
  const std::string text =
      "the mesh mixes element types " + names + ": converting one type at a time into " + sets;
  log_message(LOG_RUN, "%s\n", text.c_str());
  stderr_line("%s", text.c_str());
}

// What a pass that ran to its end adds to the run's totals.
void count_pass(const Fparam& fp, const Model& m) {
  if (!m.report) return;
  RunTotals& t = m.report->totals;
  t.nodes += whole_nodes(m, m);
  t.elements += whole_elements(m, m);
  t.steps = m.m_nsteps;
  const std::string set = fp.out_prefix + ".svx";
  for (const auto& s : t.sets)
    if (s.first == set) return;  // the next block of a PLOT3D set
  t.sets.emplace_back(set, m.m_nvolumes);
}

}  // namespace

namespace {

// The conversion of one block of the input (every input but PLOT3D has one):
// one pass, or one per element type.
int convert_block(const Fparam& fp, Model& m, InputReader& in) {
  model_reset(m);
  m.shape = in.shape();
  numpe = par_size();
  mype = par_rank();
  for (int32_t& t : m.m_types) t = 0;
  log_message(LOG_RUN, "\n\n");
  log_message(LOG_RUN, "#### numpe   : %3d, mype   : %3d\n", static_cast<int>(numpe), static_cast<int>(mype));

  // Every stage boundary is a meeting point of the ranks of an MPI run: a
  // stage that failed on any rank stops every rank there (par_all_ok).
  // Every file the conversion reads is there and fits before anything is
  // allocated or written.
  Status rc = in.check(fp, m).ok() ? Status::done() : Status::logged();
  if (!par_all_ok(rc == 0)) return 1;

  // The first block of a PLOT3D data set, like every other input, starts
  // the run; the later blocks go on from what the earlier ones found.
  if (m.m_block == 0) run_state_begin(fp, m);
  m.m_multi_element = fp.mult_element_type;
  PassState ps;
  ps.share = share_of_steps(fp.start_step, fp.end_step);
  ps.input = &in;
  if (per_type_run(fp, m)) {
    lumo::volume_not_divided(fp, m, "the mesh is converted one element type at a time");
    // The split's own messages say what failed; a mesh that could not be
    // split must not be converted from whatever per-type files exist.
    progress_stage(m, "reading geometry");
    rc = split_read_mesh(fp, m, in) != 0 ? stop_with("split_element_types error.\n") : Status::done();
    if (!par_all_ok(rc == 0)) return 1;
    if (m.report) m.report->totals.mesh_nodes = m.m_nnodes;
    // The split writes the first files of the run.
    if (!par_all_ok(clear_output_set(m) == 0)) return 1;
    ps.mesh_elements = m.m_nelements;
    progress_stage(m, "splitting the mesh by element type");
    if (split_loaded_mesh(fp, m, in, ps.share) != 0) rc = stop_with("split_element_types error.\n");
    if (!par_all_ok(rc == 0)) return 1;
    ps.saved_prefix = fp.out_prefix;
  }
  ps.type_code = 0;

  for (;;) {
    const Fparam* pass = &fp;
    if (per_type_run(fp, m)) {
      while (ps.type_code < kTypeTableSize && m.m_types[ps.type_code] == 0) {
        std::printf(" m_types[%d]:%d\n", ps.type_code, 0);
        ++ps.type_code;
      }
      if (ps.type_code >= kTypeTableSize) {
        model_release(m);
        model_reset(m);
        return 0;
      }
      // The pass reads the per-type files the split wrote into out_dir and
      // names its output after them.
      ps.type_param = fp;
      ps.type_param.in_dir = fp.out_dir;
      ps.type_param.in_prefix = per_type_prefix(ps.type_code, ps.saved_prefix);
      ps.type_param.out_prefix = ps.type_param.in_prefix;
      pass = &ps.type_param;
      if (m.report) m.report->pass_label = pass->out_prefix + ": ";
      // The pass reads the per-type UCD binary files, through a reader of
      // its own.
      if (!ps.type_reader) ps.type_reader = make_per_type_reader();
      ps.input = ps.type_reader.get();
      m.shape = ps.input->shape();
    }
    // Every rank reads the same mesh, so every rank finds that it mixes
    // types, or none does.
    // The blocks of a multi-block input go into the one set of the run.
    const bool own_set = !m.shape.multi_block;
    if (own_set) begin_output_set(m.record, *pass);
    ps.mesh_mixes_types = false;
    if (!par_all_ok(geometry_stage(*pass, m, ps).ok())) return 1;
    if (ps.mesh_mixes_types) {
      // The mesh is in the model as the split would have read it: split it
      // and go on exactly as a run with multi_element_type=1.
      announce_per_type_run(fp, m);
      // No set of the plain prefix after all: what it read belongs to every
      // per-type set.
      if (own_set) drop_output_set(m.record);
      if (m.report) m.report->totals.mesh_nodes = m.m_nnodes;
      // The set is now one per type: their old summaries go (on the rank that
      // holds the set) before any rank's split writes anything, and the
      // commit takes the new ones.
      rc = m.report && m.report->output_set ? output_set_per_type(*m.report->output_set) : 0;
      if (!par_all_ok(rc == 0)) return 1;
      m.m_multi_element = 1;
      ps.saved_prefix = fp.out_prefix;
      if (!par_all_ok(clear_output_set(m) == 0)) return 1;
      ps.mesh_elements = m.m_nelements;
      progress_stage(m, "splitting the mesh by element type");
      if (split_loaded_mesh(fp, m, in, ps.share) != 0) rc = stop_with("split_element_types error.\n");
      if (!par_all_ok(rc == 0)) return 1;
      ps.type_code = 0;
      continue;
    }
    share_volumes(ps.share, m.m_nvolumes, pass->file_type == OutputLayout::packed ? m.run.out_num : 0);
    if (m.vol.on) {
      // The sub-volumes and packed files this rank owns are those whose
      // mesh it holds; it converts every step of them.
      ps.share.vol_lo = m.vol.vol_lo;
      ps.share.vol_hi = m.vol.vol_hi;
      ps.share.grp_lo = m.vol.grp_lo;
      ps.share.grp_hi = m.vol.grp_hi;
      // The groups of ranks that divide a volume each share the steps as
      // the ranks of a run without the division do.
      int64_t lo = 0, hi = 0;
      share_range(fp.end_step - fp.start_step + 1, m.vol.group.count, m.vol.group.index, lo, hi);
      ps.share.step_lo = fp.start_step + lo;
      ps.share.step_hi = fp.start_step + hi;
    }
    // Every check of the input is behind: the old summaries go (on the rank
    // that holds the set) before any rank writes the first file.
    if (!par_all_ok(clear_output_set(m) == 0)) return 1;
    if (!par_all_ok(geometry_output(*pass, m, ps.share) == 0)) return 1;
    if (!par_all_ok(time_step_stage(*pass, m, ps) == 0)) return 1;
    if (!par_all_ok(summary_ranges(*pass, m, ps.share) == 0)) return 1;
    // After the ranges: rank 0 then holds every step's null flags.
    note_pass(m.record, *pass, m);
    count_pass(*pass, m);
    model_release(m);
    model_reset(m);
    if (own_set) end_output_set(m.record);
    if (!per_type_run(fp, m)) break;
    ++ps.type_code;
  }
  model_release(m);
  model_reset(m);
  return 0;
}

}  // namespace

InputReader& pass_reader(const Fparam& fp, Model& m, PassState& ps) {
  if (!ps.input) {
    // A stage called on its own (a benchmark, a test) reads the input its
    // parameters name.
    ps.type_reader = make_input_reader(fp);
    ps.input = ps.type_reader.get();
    m.shape = ps.input->shape();
  }
  return *ps.input;
}

int convert_run(const Fparam& fp, Model& m, InputReader& in) {
  const bool multi_block = in.shape().multi_block;
  // The blocks of a multi-block input append to the files of the blocks
  // before: each sub-volume's running node count, kept over the blocks.
  int status = 0;
  if (multi_block) {
    int64_t nvol = 1;
    for (int64_t k = 0; k < fp.n_layer; ++k) nvol *= 8;
    if (block_node_offsets_create(m, nvol) != 0) status = 1;
  }
  // The ranks of an MPI run meet once the input is open, so that one that
  // could not open it stops every rank.
  if (!par_all_ok(status == 0 && in.open(fp, m).ok())) status = 1;
  if (status == 0) {
    in.describe(fp, m);
    // One output set for every block.
    if (multi_block) begin_output_set(m.record, fp);
    const int32_t blocks = in.block_count();
    for (int32_t b = 0; b < blocks; ++b) {
      m.m_block = b;
      if (multi_block) {
        std::printf("\r%80s\r", " ");
        std::printf("Converting block %i of %i => ", static_cast<int>(b) + 1, static_cast<int>(blocks));
        std::fflush(stdout);
        if (m.report && blocks > 1)
          m.report->pass_label = "block " + std::to_string(b + 1) + " of " + std::to_string(blocks) + ": ";
      }
      // The driver has logged why it stopped; later blocks would be
      // converted into a set of files that is already incomplete.
      if (convert_block(fp, m, in) != 0) {
        status = 1;
        break;
      }
    }
    if (status == 0 && multi_block) end_output_set(m.record);
  }
  in.close(m);
  if (multi_block) block_node_offsets_release(m);
  return status;
}

int filter_convert(const Fparam& fp, Model& m) {
  std::unique_ptr<InputReader> in = make_input_reader(fp);
  if (!in) {
    log_message(LOG_ERR, "unknown input format %d.\n", static_cast<int>(fp.input_format));
    return 1;
  }
  return convert_run(fp, m, *in);
}

}  // namespace lumo
