// Time-step stage: the values of every step in the chosen layout, then the
// value ranges of all steps appended to the summary file.
#include <cstdio>

#include "division/division.h"
#include "driver_stages.h"
#include "filter_io_plot3d/plot3d.h"
#include "filter_log.h"
#include "input/struct_input.h"
#include "input/ucd_input.h"
#include "io/strfmt.h"
#include "output/output.h"

namespace {

constexpr float kStlNodeValue = 1.17549435e-38f;  // smallest positive normal float

int prepare(const Fparam& fp, Model& m) {
  const int64_t range = static_cast<int64_t>(m.m_nsteps) * m.m_nkinds;
  if (!assign_or_log(m.m_value_max, range, 0.0f, "m_value_min") ||
      !assign_or_log(m.m_value_min, range, 0.0f, "m_value_min"))
    return 1;
  if (!assign_or_log(m.mt_nulldata, range, 0.0f, "mt_nulldata")) return 1;
  if (!assign_or_log(m.mt_nullflag, range, int32_t{0}, "mt_nullflag")) return 1;
  // STL surfaces carry one value per node even though they have no kinds.
  int64_t kinds = m.m_nkinds;
  if (stl_input(fp) && kinds < 1) kinds = 1;
  if (!assign_or_log(m.m_values, m.m_nnodes * kinds, 0.0f, "values")) return 1;
  log_message(LOG_RUN, "|||| m_nelemcomponents.\n");
  if (m.m_nelemcomponents >= 1) {
    if (!try_assign(m.m_node_nelems, m.m_nnodes, int32_t{0}) || !try_assign(m.m_node_elem_start, m.m_nnodes, int32_t{0}))
      return stop_with("set_element_in_node error.\n");
    if (set_element_in_node(m) != 0) return stop_with("set_element_in_node error.\n");
  }
  if (structured_input(fp)) {
    m.m_value_files.clear();
    m.m_value_files.resize(static_cast<size_t>(m.m_nkinds > 0 ? m.m_nkinds : 0));
  }
  return 0;
}

int read_step(const Fparam& fp, Model& m, int64_t s) {
  if (fp.input_format == InputFormat::plot3d) {
    log_message(LOG_RUN, "## plot3d_getBlockValuesForTstep for block: %06d, step:%06d\n", m.m_block,
                static_cast<int>(s));
    std::printf("v");
    std::fflush(stdout);
    plot3d_dataset_extents(m, m.m_min, m.m_max);
    // A PLOT3D reading error ends the process here, with the fatal-abort
    // line its status names; a refusal has logged its line and stops.
    const plot3d_status st = plot3d_getBlockValuesForTstep(fp, m, s);
    if (!st.ok()) {
      if (st.message) fatal_abort(st.message, st.line, st.file);
      return 1;
    }
    std::printf("..");
    std::fflush(stdout);
    return 0;
  }
  if (stl_input(fp)) {
    log_message(LOG_RUN, "ENTER STL BRANCH.\n");
    for (int64_t n = 0; n < m.m_nnodes; ++n) m.m_values[static_cast<size_t>(n)] = kStlNodeValue;
    return 0;
  }
  if (structured_input(fp)) {
    // read_variables_per_step turns the step into its step-table position
    // itself; passing the position here would subtract start_step twice.
    if (read_variables_per_step(fp, m, s) != 0) return stop_with("read_variables_per_step error.\n");
    return 0;
  }
  int rc;
  if (!fp.ucd_inp.empty() && m.m_multi_element == 0 && m.m_ucd_binary == 0) {
    rc = find_ucd_step(fp, m, s);
    if (rc == 0 && (m.m_ucd_kind == 1 || (m.m_ucd_kind == 2 && s == fp.start_step))) rc = skip_ucd_ascii_geom(fp, m);
    if (rc == 0) rc = read_ucd_ascii_values(fp, m, s);
  } else {
    rc = read_ucdbin_data(fp, m, s);
  }
  if (rc != 0) return stop_with("read_ucdbin_data error.\n");
  return 0;
}

std::string value_name0(const Fparam& fp, const Model& m, int64_t s, int32_t i) {
  return strfmt("%s/%s_%05d_%07d_%07d_value.dat", fp.out_dir.c_str(), fp.out_prefix.c_str(), static_cast<int>(s),
                i + 1, m.m_nvolumes);
}

int write_layout0(const Fparam& fp, Model& m, int64_t s) {
  int64_t n_off = 0;
  const bool plot3d = fp.input_format == InputFormat::plot3d;
  for (int32_t i = 0; i < m.m_nvolumes; ++i) {
    int64_t elems = m.m_elems_per_subvolume[static_cast<size_t>(i)];
    int64_t nodes = m.m_nodes_per_subvolume[static_cast<size_t>(i)];
    log_message(LOG_RUN, " ||| volm_loop    : %d\n", i);
    log_message(LOG_RUN, " ||| subvolume_id : %d\n", m.first_leaf() + i);
    log_message(LOG_RUN, " |||  subvolume_elems : %d\n", static_cast<int>(elems));
    log_message(LOG_RUN, " |||  subvolume_nodes : %d\n", static_cast<int>(nodes));
    log_message(LOG_RUN, " |||  subvolume_conns : %d\n", m.m_conns_per_subvolume[static_cast<size_t>(i)]);
    int rc = plot3d ? write_kvsml_xmls_multi(fp, m, s, i + 1, m.m_nvolumes, elems, nodes)
                    : write_kvsml_xmls(fp, m, s, i + 1, m.m_nvolumes, elems, nodes);
    if (rc != 0) return stop_with("write_kvsml_xmls error.\n");
    if (plot3d && m.m_nblocks >= 2) {
      if (write_value_blocks(fp, m, s, i + 1, m.m_nvolumes, nodes, n_off) != 0)
        return stop_with("write_kvsml_value error.\n");
    } else {
      OutFile f;
      if (!f.open(value_name0(fp, m, s, i), (plot3d && m.m_block >= 1) ? "ab" : "wb"))
        return stop_with("write_kvsml_value error.\n");
      if (nodes > 0) write_value_per_vol(fp, m, f, fp.component, nodes, n_off);
      if (!f.close()) return stop_with("write_kvsml_value error.\n");
    }
    n_off += nodes;
  }
  free_table(m.m_subvolume_values);  // write_value_per_vol gathers each sub-volume in it
  return 0;
}

int write_layout2(const Fparam& fp, Model& m, int64_t s) {
  std::string name = strfmt("%s/%s_%05d_value.dat", fp.out_dir.c_str(), fp.out_prefix.c_str(), static_cast<int>(s));
  OutFile f;
  if (!f.open(name, "wb")) return 1;  // "can not open %s.\n" is logged by open
  int64_t n_off = 0;
  for (int32_t i = 0; i < m.m_nvolumes; ++i) {
    int64_t nodes = m.m_nodes_per_subvolume[static_cast<size_t>(i)];
    if (!resize_or_log(m.m_subvolume_values, nodes * m.m_nkinds, "m_subvolume_values"))
      return stop_with("set_value error.\n");
    if (set_value(fp, m, nodes, n_off) != 0) return stop_with("set_value error.\n");
    // An empty sub-volume has an empty buffer (no storage at all): nothing to write.
    if (nodes > 0 && !f.put_array(m.m_subvolume_values.data(), m.m_subvolume_values.size())) return 1;
    n_off += nodes;
  }
  // One buffer serves every sub-volume: it only grows to the largest one.
  free_table(m.m_subvolume_values);
  if (!f.close()) return 1;
  return 0;
}

// Where the value block of step s begins in packed file g: after the
// geometry (header, then connections and coordinates of each sub-volume with
// nodes) and the blocks of the steps before it, all sized by the counts.
int64_t packed_block_offset(const Fparam& fp, const Model& m, int64_t g, int64_t s, int64_t per_node) {
  int64_t geom = 8, block = 0;
  for (int32_t i = m.m_vol_first[static_cast<size_t>(g)]; i <= m.m_vol_last[static_cast<size_t>(g)]; ++i) {
    const int64_t nodes = m.m_nodes_per_subvolume[static_cast<size_t>(i)];
    if (nodes <= 0) continue;
    geom += 4 * static_cast<int64_t>(m.m_conns_per_subvolume[static_cast<size_t>(i)]) + 12 * nodes;
    block += 4 * nodes * per_node;
  }
  return geom + (s - fp.start_step) * block;
}

int write_layout1(const Fparam& fp, Model& m, const RankShare& share, int64_t s) {
  int64_t n_off = 0;
  // The steps of an MPI run are shared among the ranks, so a rank cannot
  // append: each block goes where one process would have appended it.
  const int64_t per_node = share.parallel() ? values_per_node(m, fp.component) : 0;
  if (per_node < 0) return stop_with("write_value_per_vol error.\n");
  const int64_t out_num = m.run.out_num;
  for (int64_t g = 0; g < out_num; ++g) {
    std::string name = strfmt("%s/%s_%07d_%07lld.dat", fp.out_dir.c_str(), fp.out_prefix.c_str(),
                              static_cast<int>(g + 1), static_cast<long long>(out_num));
    // One open per group and step: the same bytes as one open per
    // sub-volume, and still only one output file open at a time.
    OutFile f;
    if (!share.parallel()) {
      if (!f.open(name, "ab")) return stop_with("write_value_per_vol error.\n");
    } else if (!f.open(name, "r+b") || !f.seek(packed_block_offset(fp, m, g, s, per_node))) {
      return stop_with("write_value_per_vol error.\n");
    }
    for (int32_t i = m.m_vol_first[static_cast<size_t>(g)]; i <= m.m_vol_last[static_cast<size_t>(g)]; ++i) {
      int64_t nodes = m.m_nodes_per_subvolume[static_cast<size_t>(i)];
      if (nodes > 0) write_value_per_vol(fp, m, f, fp.component, nodes, n_off);
      n_off += nodes;
    }
    if (!f.close()) return stop_with("write_value_per_vol error.\n");
  }
  free_table(m.m_subvolume_values);  // write_value_per_vol gathers each sub-volume in it
  return 0;
}

}  // namespace

int time_step_stage(const Fparam& fp, Model& m, PassState& ps) {
  if (prepare(fp, m) != 0) return 1;
  for (int64_t s = fp.start_step; s <= fp.end_step; ++s) {
    if (!ps.share.owns_step(s)) continue;
    log_message(LOG_RUN, ":::: time_step %d start.\n", static_cast<int>(s));
    log_message(LOG_RUN, "|||| read variable data start.\n");
    if (read_step(fp, m, s) != 0) return 1;
    log_message(LOG_RUN, "|||| read variable data end.\n");
    int rc = 0;
    if (fp.file_type == OutputLayout::per_subvolume) rc = write_layout0(fp, m, s);
    else if (fp.file_type == OutputLayout::combined) rc = write_layout2(fp, m, s);
    else if (fp.file_type == OutputLayout::packed) rc = write_layout1(fp, m, ps.share, s);
    if (rc != 0) return 1;
    if (per_type_run(fp, m) && fp.temp_delete != 0) {
      // The per-type step file has been read: it goes (tmp_dir is out_dir,
      // where the split wrote it).
      std::string name = strfmt("%s/%02d-%s%s%s", fp.tmp_dir.c_str(), ps.type_code, ps.saved_prefix.c_str(),
                                format_step(fp.format, s).c_str(), fp.in_suffix.c_str());
      std::remove(name.c_str());
    }
    log_message(LOG_RUN, ":::: time_step %d end.\n", static_cast<int>(s));
  }
  return 0;
}

int summary_ranges(const Fparam& fp, Model& m, const RankShare& share) {
  if (share.parallel()) {
    // Each rank filled the rows of its own steps; rank 0 needs them all.
    const int64_t rows = static_cast<int64_t>(m.m_nsteps), k = m.m_nkinds;
    const int64_t n = rows * k;
    if (rows > 0 && k > 0 &&
        (static_cast<int64_t>(m.m_value_min.size()) < n || static_cast<int64_t>(m.m_value_max.size()) < n ||
         static_cast<int64_t>(m.mt_nullflag.size()) < n || static_cast<int64_t>(m.mt_nulldata.size()) < n))
      return stop_with("write_svx_value error.\n");
    if (rows > 0 && k > 0 &&
        (!par_gather_rows(m.m_value_min.data(), sizeof(float), k, rows) ||
         !par_gather_rows(m.m_value_max.data(), sizeof(float), k, rows) ||
         !par_gather_rows(m.mt_nullflag.data(), sizeof(int32_t), k, rows) ||
         !par_gather_rows(m.mt_nulldata.data(), sizeof(float), k, rows)))
      return stop_with("write_svx_value error.\n");
  }
  if (share.rank == 0 && write_svx_value(fp, m) != 0) return stop_with("write_svx_value error.\n");
  log_message(LOG_RUN, "Fparam.file_type %d\n", static_cast<int>(fp.file_type));
  log_message(LOG_RUN, "mpidiv_v         %d\n", 1);
  return 0;
}
