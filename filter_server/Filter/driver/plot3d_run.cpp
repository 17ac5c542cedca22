// The PLOT3D run: the configuration, the grid, then one conversion pass of
// the driver for every block of the data set.
#include "driver/plot3d_run.h"

#include <cstdio>
#include <string>

#include "core/filter_log.h"
#include "core/ranks/ranks.h"
#include "driver/filter_convert.h"
#include "driver/run_report.h"
#include "driver/set_records.h"
#include "filter_io_plot3d/filter_io_plot3d_dataset.h"
#include "filter_io_plot3d/plot3d.h"
#include "output/output.h"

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
  if (block_node_offsets_create(m, nvol) != 0) return 1;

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

// The run with its state st, which m points at meanwhile.
int run_blocks(const Fparam& fp, Model& m, plot3d_state& st) {
  // The ranks of an MPI run meet before the blocks, so that one that could
  // not prepare them stops every rank.
  if (!par_all_ok(prepare_blocks(fp, m, st) == 0)) return 1;
  note_plot3d_inputs(fp, m, st.config);
  // One output set for every block.
  begin_output_set(m.record, fp);
  for (m.m_block = 0; m.m_block < m.m_nblocks; ++m.m_block) {
    std::printf("\r%80s\r", " ");
    std::printf("Converting block %i of %i => ", static_cast<int>(m.m_block) + 1, static_cast<int>(m.m_nblocks));
    std::fflush(stdout);
    if (m.report && m.m_nblocks > 1)
      m.report->pass_label = "block " + std::to_string(m.m_block + 1) + " of " + std::to_string(m.m_nblocks) + ": ";
    // The driver has logged why it stopped; later blocks would be
    // converted into a set of files that is already incomplete.
    if (filter_convert(fp, m) != 0) return 1;
  }
  return 0;
}

}  // namespace

int plot3d_run(const Fparam& fp, Model& m, int, char**) {
  std::printf("Initializing\n");
  std::fflush(stdout);
  plot3d_state st;
  m.plot3d = &st;
  const int status = run_blocks(fp, m, st);
  m.plot3d = nullptr;
  plot3d_dataset_reset(st);
  block_node_offsets_release(m);
  if (status == 0) end_output_set(m.record);
  return status;
}
